// The system's proxy settings: a map of typed values by key ("HTTPEnable",
// "HTTPSEnable", "SOCKSEnable", each 1 when that proxy is on).
#pragma once

#include "platform/Registry.h"

#include <optional>

namespace twk {

using ProxySettings = RegistryDictionary;

class ProxySettingsSource {
public:
  virtual ~ProxySettingsSource() = default;
  // Nothing when the settings cannot be had.
  virtual std::optional<ProxySettings> systemProxySettings() const = 0;
};

} // namespace twk
