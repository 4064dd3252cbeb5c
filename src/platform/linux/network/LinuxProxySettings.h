// The proxy settings on Linux, read from the helper's environment the way
// desktop tools read their proxy variables: "HTTPEnable" is 1 when
// http_proxy or HTTP_PROXY is set and not empty, "HTTPSEnable" likewise for
// https_proxy / HTTPS_PROXY, and "SOCKSEnable" when all_proxy (else
// ALL_PROXY) names a socks URL. Every key is present, 0 when off.
#pragma once

#include "platform/Environment.h"
#include "platform/ProxySettings.h"

namespace twk {

class LinuxProxySettings final : public ProxySettingsSource {
public:
  explicit LinuxProxySettings(GetEnv getEnv);
  std::optional<ProxySettings> systemProxySettings() const override;

private:
  GetEnv getEnv_;
};

} // namespace twk
