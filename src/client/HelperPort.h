// The helper's port, as the helper and its clients both read it: 18932, or
// TWK_HTTP_PORT to run several helpers side by side. A value that is not a
// port number is a configuration error, never a silent fallback.
#pragma once

#include "platform/Environment.h"

#include <cstdint>
#include <string>

namespace twk {

inline constexpr std::uint16_t kDefaultHelperPort = 18932;

struct PortSetting {
  std::uint16_t port = kDefaultHelperPort;
  // Why TWK_HTTP_PORT is not usable; empty when `port` holds.
  std::string error;
  bool ok() const { return error.empty(); }
};

// TWK_HTTP_PORT when set: a decimal number from 1 to 65535, nothing else
// (no sign, spaces or hex); unset gives 18932.
PortSetting helperPortFromEnvironment(const GetEnv &getEnv);

} // namespace twk
