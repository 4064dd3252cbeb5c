// The client's side of the helper's HTTP interface, shared by twkctl and
// anything else that reads the helper: finds the token the way the helper
// does and fetches one route within a deadline, or follows a stream route's
// lines, telling apart a helper that is not running or does not answer, a
// token it cannot read or that is refused, and a port that answers
// something else.
#pragma once

#include "platform/ContainerDirectory.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

enum class FetchError {
  none,
  notRunning,       // nothing listens on the port
  timedOut,         // the port took the connection but did not answer
  tokenUnreadable,  // no container, or its token file is missing or bad
  tokenRefused,     // the helper answered 403
  notFound,         // the helper has no such route (404)
  busy,             // the helper has no room for another stream (503)
  unexpectedAnswer, // the port answered, but not as the helper would
  interrupted,      // the caller's descriptor became readable, or it stopped
};

struct FetchResult {
  FetchError error = FetchError::none;
  std::string body;
  // What went wrong, for a person; empty on success.
  std::string message;
  explicit operator bool() const { return error == FetchError::none; }
};

inline constexpr std::chrono::milliseconds kDefaultRequestDeadline{2000};

// What may cut a request short: a descriptor to watch alongside it (a
// terminal's keys) and a question asked whenever a signal interrupts the
// wait. Either may be left out.
struct FetchInterrupt {
  int fd = -1;
  std::function<bool()> stopRequested;
};

// The lines of one stream route's answer, as the helper sends them.
class HelperStream {
public:
  HelperStream() = default;
  bool isOpen() const { return static_cast<bool>(socket_); }

  // The next whole line, without its line feed, once it has come: by
  // `until`, else timedOut. notRunning once the helper has ended the
  // stream (a line it cut short is dropped), unexpectedAnswer for a line
  // longer than any document.
  FetchResult nextLine(std::chrono::steady_clock::time_point until,
                       const FetchInterrupt &interrupt = {});

private:
  friend class HelperClient;
  HelperStream(UniqueFd socket, std::string received, std::string where);

  UniqueFd socket_;
  // Bytes received and not yet handed out, from `start_` on.
  std::string received_;
  std::size_t start_ = 0;
  std::string where_;
};

struct StreamOpening {
  FetchResult result;
  // Open only on success.
  HelperStream stream;
};

class HelperClient {
public:
  // `tokenFile` nothing: the container could not be located. `files`
  // reads the token and must outlive the client.
  HelperClient(const PrivateFiles &files,
               std::optional<std::filesystem::path> tokenFile,
               std::uint16_t port,
               std::chrono::milliseconds deadline = kDefaultRequestDeadline);

  // The token file in the container `containers` locates, as the helper
  // finds it.
  static HelperClient
  inContainer(const PrivateFiles &files, const ContainerDirectory &containers,
              std::uint16_t port,
              std::chrono::milliseconds deadline = kDefaultRequestDeadline);

  // The same on the port of TWK_HTTP_PORT as `getEnv` reads it. Callers
  // check that setting first (runCtl does before any command); an invalid
  // one gives the default port here.
  static HelperClient
  fromEnvironment(const PrivateFiles &files,
                  const ContainerDirectory &containers, const GetEnv &getEnv,
                  std::chrono::milliseconds deadline = kDefaultRequestDeadline);

  // One GET of `path` with the token over one loopback connection; the
  // whole exchange ends within the deadline. A 200 answer's body on
  // success. The token is read once and kept; a refused token is read
  // again and the request made once more when the file holds another (the
  // helper was restarted with a new one).
  FetchResult get(std::string_view path,
                  const FetchInterrupt &interrupt = {}) const;

  // One GET of the stream route `path` with the token, as get() asks: the
  // head of its 200 answer within the deadline, then the stream to read
  // its lines from. The token is read again once when refused, as get()
  // does. notFound from a helper without the route, busy when it has all
  // the followers it takes.
  StreamOpening openStream(std::string_view path,
                           const FetchInterrupt &interrupt = {}) const;

  std::uint16_t port() const { return port_; }
  std::chrono::milliseconds deadline() const { return deadline_; }

private:
  // Calls `attempt` with the kept token; once more with the file's new
  // token when the helper refused the kept one.
  template <class Attempt> FetchResult withToken(Attempt &&attempt) const;
  // Connects and sends the GET; the socket on success.
  FetchResult ask(std::string_view path, const std::string &token,
                  std::chrono::steady_clock::time_point end,
                  const FetchInterrupt &interrupt, UniqueFd &socket) const;
  FetchResult getWith(std::string_view path, const std::string &token,
                      const FetchInterrupt &interrupt) const;
  FetchResult openWith(std::string_view path, const std::string &token,
                       const FetchInterrupt &interrupt,
                       HelperStream &stream) const;
  // The failure for an answer's status other than 200, or none for 200.
  FetchResult statusFailure(int status, std::string_view path) const;
  std::string where() const;

  const PrivateFiles &files_;
  std::optional<std::filesystem::path> tokenFile_;
  std::uint16_t port_;
  std::chrono::milliseconds deadline_;
  mutable std::mutex tokenMutex_;
  mutable std::optional<std::string> token_;
};

// The status code and body of one HTTP/1.1 response, as read off the
// connection; nothing when it is not one (bad status line, a body shorter
// than its Content-Length, chunked coding the helper never uses).
struct HTTPAnswer {
  int status = 0;
  std::string body;
};
std::optional<HTTPAnswer> parseHTTPAnswer(std::string_view bytes);

} // namespace twk
