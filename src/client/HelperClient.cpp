/*
 * Talks HTTP/1.1 to the helper over loopback, with a new connection for each attempt. Fetches and
 * stream openings both pass through withToken, which supplies the cached token and tries once more
 * with a newly read one after a refusal. An attempt has ask connect and send the request; getWith
 * then collects a whole answer, while openWith reads just the head and hands the socket to a
 * HelperStream. The sockets are non-blocking, so time limits and interrupts take effect in
 * waitFor. The token cache is shared between calls and guarded by tokenMutex_.
 */
#include "client/HelperClient.h"

#include "client/HelperPort.h"
#include "client/TokenFile.h"
#include "platform/UniqueFd.h"
#include "support/BuildValues.h"
#include "support/ParseNumber.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace twk {
namespace {

// Far more than any snapshot or report; a larger answer is not the helper.
constexpr std::size_t kMaxAnswer = 32u << 20;

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 127 can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

enum class Wait { ready, timedOut, interrupted, failed };

// Waits for `events` on `fd` until `end`, or for the interrupt.
Wait waitFor(int fd, short events, Clock::time_point end,
             const FetchInterrupt &interrupt) {
  // Each round recomputes the time left, so signals and early wake-ups never extend the limit.
  for (;;) {
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and report a timeout
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0)
      return Wait::timedOut;
    // Without an interrupt descriptor only the first entry is passed to poll. The wait is cut into
    // slices of at most a minute, which also keeps the count within poll's int.
    pollfd fds[2] = {{fd, events, 0}, {interrupt.fd, POLLIN, 0}};
    const int n =
        ::poll(fds, interrupt.fd >= 0 ? 2 : 1,
               static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (n < 0) {
      if (errno != EINTR)
        return Wait::failed;
      // A signal ends the wait only if the caller's stopRequested says so; otherwise polling
      // resumes with what is left of the time.
      if (interrupt.stopRequested && interrupt.stopRequested())
        return Wait::interrupted;
      continue;
    }
    if (n == 0)
      continue;
    // Checked before the socket, so an interrupt wins when both are ready.
    if (interrupt.fd >= 0 && fds[1].revents != 0)
      return Wait::interrupted;
    // Errors and hang-ups count as ready too: the caller's next socket call then reports what
    // happened.
    if (fds[0].revents != 0)
      return Wait::ready;
  }
}

} // namespace

// Returns nothing both for an answer that is still incomplete and for one that is malformed, so
// getWith can call it after every read and judge the final result once reading has ended. With
// "Content-Length: 5", a body of "hel" yields nothing yet, and "hello!" yields "hello". Without a
// length, whatever follows the head is the body.
std::optional<HTTPAnswer> parseHTTPAnswer(std::string_view bytes) {
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string_view::npos)
    return std::nullopt;
  std::string_view head = bytes.substr(0, headEnd);
  std::string_view body = bytes.substr(headEnd + 4);
  // A head with no fields has no line break; find then gives npos, and min turns that into the
  // whole head.
  const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
  const std::string_view statusLine = head.substr(0, lineEnd);
  // "HTTP/1.x NNN reason"
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 ||
      statusLine[8] != ' ')
    return std::nullopt;
  // "HTTP/1.1 200" is exactly 12 characters: the space is at index 8 and the code at 9 to 11.
  const auto status = parseWhole<int>(statusLine.substr(9, 3));
  if (!status || *status < 100)
    return std::nullopt;
  std::optional<std::size_t> length;
  // At the top of each round `at` stands on the line break before a field, and the 2 steps over
  // it. The last field ends at head.size(), which ends the loop, because the blank line was cut
  // off with the body.
  for (std::size_t at = lineEnd; at < head.size();) {
    at += 2;
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Content-Length")) {
      length = parseWhole<std::size_t>(value);
      if (!length)
        return std::nullopt;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Bodies are taken by length or up to the close; a transfer coding such as chunked would
      // leave its framing in the body, so it is refused.
      return std::nullopt;
    }
  }
  if (length) {
    if (body.size() < *length)
      return std::nullopt;
    body = body.substr(0, *length);
  }
  return HTTPAnswer{*status, std::string(body)};
}

HelperClient::HelperClient(const PrivateFiles &files,
                           std::optional<std::filesystem::path> tokenFile,
                           std::uint16_t port,
                           std::chrono::milliseconds deadline)
    : files_(files), tokenFile_(std::move(tokenFile)), port_(port),
      deadline_(deadline) {}

// A container that cannot be located is no error here: the client is built without a token file,
// and its first request reports tokenUnreadable.
HelperClient HelperClient::inContainer(const PrivateFiles &files,
                                       const ContainerDirectory &containers,
                                       std::uint16_t port,
                                       std::chrono::milliseconds deadline) {
  auto container = containers.locate(build::appGroupIdentifier);
  std::optional<std::filesystem::path> tokenFile;
  if (container)
    tokenFile = *container / kTokenFileName;
  return HelperClient(files, std::move(tokenFile), port, deadline);
}

HelperClient HelperClient::fromEnvironment(const PrivateFiles &files,
                                           const ContainerDirectory &containers,
                                           const GetEnv &getEnv,
                                           std::chrono::milliseconds deadline) {
  return inContainer(files, containers, helperPortFromEnvironment(getEnv).port,
                     deadline);
}

// Runs `attempt` with the token and, if the helper refuses it, at most once more with the token
// read again from the file. This lets a long-lived client carry on after the token file has
// changed. Each attempt computes its own deadline, so a call that retries can take up to twice
// deadline_.
template <class Attempt>
FetchResult HelperClient::withToken(Attempt &&attempt) const {
  if (!tokenFile_) {
    FetchResult r;
    r.error = FetchError::tokenUnreadable;
    r.message = "cannot locate the helper's container (set HOME or "
                "TWK_APP_GROUP_CONTAINER)";
    return r;
  }
  auto readFile = [&]() -> std::optional<std::string> {
    return readToken(files_, *tokenFile_, /*privateMode=*/false);
  };
  std::optional<std::string> token;
  {
    // The file is read under the lock, so callers arriving together on an empty cache read it
    // once. The attempt works on a copy after the lock is released, so a slow request does not
    // hold up other threads. A failed read leaves the cache empty, and the next call tries again.
    std::lock_guard lock(tokenMutex_);
    if (!token_)
      token_ = readFile();
    token = token_;
  }
  if (!token) {
    FetchResult r;
    r.error = FetchError::tokenUnreadable;
    r.message = "cannot read the token in " + tokenFile_->string() +
                " (has the helper run as this user?)";
    return r;
  }
  FetchResult r = attempt(*token);
  if (r.error != FetchError::tokenRefused)
    return r;
  std::optional<std::string> again = readFile();
  {
    std::lock_guard lock(tokenMutex_);
    // Stored even when the read failed: an empty cache makes the next call go to the file instead
    // of reusing the refused token.
    token_ = again;
  }
  // The same token would be refused again, so the first refusal is returned as it is.
  if (!again || *again == *token)
    return r;
  return attempt(*again);
}

FetchResult HelperClient::get(std::string_view path,
                              const FetchInterrupt &interrupt) const {
  return withToken([&](const std::string &token) {
    return getWith(path, token, interrupt);
  });
}

// The stream is filled in by openWith only once the whole head has been accepted. A refused first
// attempt therefore leaves it untouched for the retry, and on failure the caller gets the error
// beside a stream that was never connected.
StreamOpening HelperClient::openStream(std::string_view path,
                                       const FetchInterrupt &interrupt) const {
  StreamOpening opening;
  opening.result = withToken([&](const std::string &token) {
    return openWith(path, token, interrupt, opening.stream);
  });
  return opening;
}

std::string HelperClient::where() const {
  return "127.0.0.1:" + std::to_string(port_);
}

namespace {

FetchResult failure(FetchError error, std::string message) {
  FetchResult result;
  result.error = error;
  result.message = std::move(message);
  return result;
}

// What a wait that did not end ready means.
FetchResult waitFailure(Wait w, const std::string &where,
                        std::chrono::milliseconds deadline) {
  if (w == Wait::timedOut)
    return failure(FetchError::timedOut, where + " did not answer within " +
                                             std::to_string(deadline.count()) +
                                             " ms");
  if (w == Wait::interrupted)
    return failure(FetchError::interrupted, "interrupted");
  // Reached when poll itself failed; errno must still hold its error, so nothing that could change
  // it may run between waitFor and this call.
  return failure(FetchError::unexpectedAnswer,
                 "cannot wait for " + where + ": " + std::strerror(errno));
}

// The status code of a head's "HTTP/1.x NNN reason" line.
std::optional<int> statusCode(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ')
    return std::nullopt;
  const auto status = parseWhole<int>(line.substr(9, 3));
  if (!status || *status < 100)
    return std::nullopt;
  return status;
}

// The value of the head's first field named `name`, in any case.
std::optional<std::string_view> headField(std::string_view head,
                                          std::string_view name) {
  // Starts at the break after the status line; a head made of that line alone skips the loop.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    at += 2;
    const std::size_t end = std::min(head.find("\r\n", at), head.size());
    const std::string_view line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equalsIgnoringCase(line.substr(0, colon), name))
      return trimmed(line.substr(colon + 1));
    // Without this stop the next round would step 2 past the end of the head, and substr would
    // throw.
    if (end == head.size())
      break;
    at = end;
  }
  return std::nullopt;
}

} // namespace

// Turns a status into a result, where an empty one means success. tokenFile_ may be dereferenced
// for 403 because requests are made only through withToken, which returns early when there is no
// token file.
FetchResult HelperClient::statusFailure(int status,
                                        std::string_view path) const {
  if (status == 200)
    return {};
  if (status == 403)
    return failure(FetchError::tokenRefused,
                   "the helper refused the token in " + tokenFile_->string() +
                       " (is another helper on this port?)");
  if (status == 404)
    return failure(FetchError::notFound,
                   "the helper on " + where() + " has no route " +
                       std::string(path) + " (an older version?)");
  if (status == 503)
    return failure(FetchError::busy, "the helper on " + where() +
                                         " has no room for another stream");
  return failure(FetchError::unexpectedAnswer, where() + " answered HTTP " +
                                                   std::to_string(status) +
                                                   "; is it the helper?");
}

// Connects and sends one request within `end`. The caller's socket is set only after the last byte
// has gone out; on any failure the local descriptor closes itself.
FetchResult HelperClient::ask(std::string_view path, const std::string &token,
                              Clock::time_point end,
                              const FetchInterrupt &interrupt,
                              UniqueFd &socket) const {
  const std::string where = this->where();
  UniqueFd sock(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock)
    return failure(FetchError::unexpectedAnswer,
                   std::string("cannot open a socket: ") +
                       std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = ::connect(sock.get(), reinterpret_cast<sockaddr *>(&address),
                            sizeof address);
  int error = connected == 0 ? 0 : errno;
  // A non-blocking connect goes on in the background, also after a signal. The socket becomes
  // writable when it is decided, and SO_ERROR then holds the outcome, replacing EINPROGRESS with 0
  // on success.
  if (error == EINPROGRESS || error == EINTR) {
    const Wait w = waitFor(sock.get(), POLLOUT, end, interrupt);
    if (w != Wait::ready)
      return waitFailure(w, where, deadline_);
    socklen_t size = sizeof error;
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      error = errno;
  }
  // Told apart from other errors because a refused loopback connection means that no process
  // listens on the port.
  if (error == ECONNREFUSED)
    return failure(FetchError::notRunning,
                   "the helper is not running (nothing listens on " + where +
                       ")");
  if (error != 0)
    return failure(FetchError::unexpectedAnswer,
                   "cannot connect to " + where + ": " + std::strerror(error));

  const std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + where +
      "\r\nX-TWK-Token: " + token + "\r\nConnection: close\r\n\r\n";
  // send may take only part of the request, so the loop goes on from the first unsent byte.
  // MSG_NOSIGNAL turns a hang-up into an error return, where SIGPIPE could end the calling
  // program.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(sock.get(), request.data() + sent,
                             request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      const Wait w = waitFor(sock.get(), POLLOUT, end, interrupt);
      if (w != Wait::ready)
        return waitFailure(w, where, deadline_);
      continue;
    }
    return failure(FetchError::unexpectedAnswer,
                   where +
                       " closed the connection before the request was sent");
  }
  socket = std::move(sock);
  return {};
}

// One complete fetch under a single deadline that covers connecting, sending and reading. The read
// loop ends on a full answer, on the close or on a receive error; parsing what has arrived then
// decides whether it is usable.
FetchResult HelperClient::getWith(std::string_view path,
                                  const std::string &token,
                                  const FetchInterrupt &interrupt) const {
  const std::string where = this->where();
  const auto end = Clock::now() + deadline_;
  UniqueFd sock;
  if (FetchResult asked = ask(path, token, end, interrupt, sock); !asked)
    return asked;

  // The helper answers once and closes; a complete answer is taken as soon
  // as its Content-Length is in.
  // The answer cannot be in yet right after the request: wait first rather
  // than spend a read on it.
  std::string answer;
  char buffer[16384];
  if (const Wait w = waitFor(sock.get(), POLLIN, end, interrupt);
      w != Wait::ready)
    return waitFailure(w, where, deadline_);
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.size() > kMaxAnswer)
        return failure(FetchError::unexpectedAnswer,
                       where + " answered more than the helper would");
      // An answer without a length parses as soon as its head is in, however little of the body
      // has come, so the early exit also asks for the length. Otherwise reading goes on until the
      // helper closes.
      if (const auto a = parseHTTPAnswer(answer);
          a && answer.find("Content-Length") != std::string::npos)
        break;
      continue;
    }
    if (n == 0)
      break;
    if (errno == EAGAIN || errno == EINTR) {
      const Wait w = waitFor(sock.get(), POLLIN, end, interrupt);
      if (w != Wait::ready)
        return waitFailure(w, where, deadline_);
      continue;
    }
    // A reset after some bytes is not yet a failure: the answer may already be complete, and the
    // parse below decides.
    if (errno == ECONNRESET && answer.empty())
      return failure(FetchError::unexpectedAnswer,
                     where + " closed the connection without answering");
    break;
  }
  const auto parsed = parseHTTPAnswer(answer);
  if (!parsed)
    return failure(FetchError::unexpectedAnswer,
                   where + " did not answer as the helper would");
  if (FetchResult failed = statusFailure(parsed->status, path); !failed)
    return failed;
  FetchResult result;
  result.body = std::move(parsed->body);
  return result;
}

// Opens a stream: deadline_ covers the connection and the head, while later lines are timed by the
// caller of nextLine. The status is checked before the content type, so a refusal is reported as
// such and can trigger the retry in withToken.
FetchResult HelperClient::openWith(std::string_view path,
                                   const std::string &token,
                                   const FetchInterrupt &interrupt,
                                   HelperStream &stream) const {
  const std::string where = this->where();
  const auto end = Clock::now() + deadline_;
  UniqueFd sock;
  if (FetchResult asked = ask(path, token, end, interrupt, sock); !asked)
    return asked;
  // The head comes at once, with the first line usually beside it.
  constexpr std::size_t kMaxHead = 16384;
  std::string received;
  std::size_t headEnd = std::string::npos;
  char buffer[16384];
  while (headEnd == std::string::npos) {
    const Wait w = waitFor(sock.get(), POLLIN, end, interrupt);
    if (w != Wait::ready)
      return waitFailure(w, where, deadline_);
    const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      headEnd = received.find("\r\n\r\n");
      // The limit applies only while the blank line is missing, so stream data that arrives along
      // with the head does not count against it.
      if (headEnd == std::string::npos && received.size() > kMaxHead)
        return failure(FetchError::unexpectedAnswer,
                       where + " did not answer as the helper would");
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    return failure(FetchError::unexpectedAnswer,
                   where + " closed the connection without answering");
  }
  const std::string_view head = std::string_view(received).substr(0, headEnd);
  const auto status = statusCode(head);
  if (!status)
    return failure(FetchError::unexpectedAnswer,
                   where + " did not answer as the helper would");
  if (FetchResult failed = statusFailure(*status, path); !failed)
    return failed;
  // A stream has no length, and says it is one.
  const auto type = headField(head, "Content-Type");
  if (headField(head, "Content-Length") ||
      headField(head, "Transfer-Encoding") || !type ||
      !type->starts_with("application/x-ndjson"))
    return failure(FetchError::unexpectedAnswer, where + " did not answer " +
                                                     std::string(path) +
                                                     " as the helper would");
  // The read that completed the head may have brought the first lines too. They are handed over
  // with the socket, or the stream would lose them.
  stream = HelperStream(std::move(sock), received.substr(headEnd + 4), where);
  return {};
}

HelperStream::HelperStream(UniqueFd socket, std::string received,
                           std::string where)
    : socket_(std::move(socket)), received_(std::move(received)),
      where_(std::move(where)) {}

// Returns the next line without its line break, from the buffer if one is complete there, in which
// case neither `until` nor the interrupt is looked at. After a timeout or an interrupt the socket
// and the partial line are kept, so the caller may call again. An overlong line, the end of the
// stream or a receive error closes the socket, and later calls report it closed.
FetchResult HelperStream::nextLine(Clock::time_point until,
                                   const FetchInterrupt &interrupt) {
  if (!socket_)
    return failure(FetchError::notRunning, "the stream is closed");
  // start_ marks the first byte not yet handed out. With "a\nb\nc" buffered, two calls return "a"
  // and "b" and move start_ to 2 and then 4. The third finds no break, drops those 4 bytes and
  // keeps "c" with `searched` at 1, so the next search covers only new bytes.
  std::size_t searched = start_;
  for (;;) {
    const std::size_t end = received_.find('\n', searched);
    if (end != std::string::npos) {
      FetchResult line;
      line.body.assign(received_, start_, end - start_);
      start_ = end + 1;
      return line;
    }
    searched = received_.size();
    // What is handed out goes before the next read appends.
    if (start_ > 0) {
      // Erased only when more data is needed, so several lines from one read are handed out
      // without shifting the buffer each time.
      received_.erase(0, start_);
      searched -= start_;
      start_ = 0;
    }
    // Handed-out lines are already gone, so this measures the unfinished line alone and bounds the
    // memory that a line without an end can take.
    if (received_.size() > kMaxAnswer) {
      socket_.reset();
      return failure(FetchError::unexpectedAnswer,
                     where_ + " sent a line longer than any document");
    }
    const Wait w = waitFor(socket_.get(), POLLIN, until, interrupt);
    if (w == Wait::timedOut)
      return failure(FetchError::timedOut, where_ + " sent nothing in time");
    // Timeouts were answered above, so the empty deadline never appears in a message.
    if (w != Wait::ready)
      return waitFailure(w, where_, {});
    char buffer[65536];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      received_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      continue;
    // Reached at the end of the stream or on a receive error. A last line without its line break
    // is not returned.
    socket_.reset();
    return failure(FetchError::notRunning, where_ + " ended the stream");
  }
}

} // namespace twk
