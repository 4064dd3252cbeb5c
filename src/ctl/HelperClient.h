// The client's side of the helper's HTTP interface: finds the port and the
// token the way the helper does and fetches one route, telling apart a
// helper that is not running, a token it cannot read or that is refused,
// and a port that answers something else.
#pragma once

#include "platform/ContainerDirectory.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

enum class FetchError {
  none,
  notRunning,       // nothing listens on the port
  tokenUnreadable,  // no container, or its token file is missing or bad
  tokenRefused,     // the helper answered 403
  notFound,         // the helper has no such route (404)
  unexpectedAnswer, // the port answered, but not as the helper would
};

struct FetchResult {
  FetchError error = FetchError::none;
  std::string body;
  // What went wrong, for a person; empty on success.
  std::string message;
  explicit operator bool() const { return error == FetchError::none; }
};

class HelperClient {
public:
  // `tokenFile` nothing: the container could not be located. `files`
  // reads the token and must outlive the client.
  HelperClient(const PrivateFiles &files,
               std::optional<std::filesystem::path> tokenFile,
               std::uint16_t port);

  // The container `containers` locates and TWK_HTTP_PORT, as the helper
  // finds them.
  static HelperClient fromEnvironment(const PrivateFiles &files,
                                      const ContainerDirectory &containers,
                                      const GetEnv &getEnv);

  // One GET of `path` with the token, read afresh each time (the helper may
  // have been restarted with a new one). A 200 answer's body on success.
  FetchResult get(std::string_view path) const;

  std::uint16_t port() const { return port_; }

private:
  const PrivateFiles &files_;
  std::optional<std::filesystem::path> tokenFile_;
  std::uint16_t port_;
};

} // namespace twk
