#include "platform/linux/network/LinuxProxySettings.h"

#include <string_view>

namespace twk {

namespace {

// The value of the first of the two variables that is set and not empty.
std::string_view firstNonEmpty(const GetEnv &getEnv, const char *lower,
                               const char *upper) {
  for (const char *name : {lower, upper}) {
    const char *value = getEnv(name);
    if (value != nullptr && *value != '\0')
      return value;
  }
  return {};
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

// socks://, socks4://, socks4a://, socks5:// and socks5h://, as curl and
// the desktop settings spell them.
bool namesSocks(std::string_view url) {
  for (std::string_view scheme :
       {"socks://", "socks4://", "socks4a://", "socks5://", "socks5h://"}) {
    if (startsWithNoCase(url, scheme))
      return true;
  }
  return false;
}

} // namespace

LinuxProxySettings::LinuxProxySettings(GetEnv getEnv)
    : getEnv_(std::move(getEnv)) {}

std::optional<ProxySettings> LinuxProxySettings::systemProxySettings() const {
  if (!getEnv_)
    return std::nullopt;
  const bool http = !firstNonEmpty(getEnv_, "http_proxy", "HTTP_PROXY").empty();
  const bool https =
      !firstNonEmpty(getEnv_, "https_proxy", "HTTPS_PROXY").empty();
  const bool socks =
      namesSocks(firstNonEmpty(getEnv_, "all_proxy", "ALL_PROXY"));
  return ProxySettings{{"HTTPEnable", http ? 1 : 0},
                       {"HTTPSEnable", https ? 1 : 0},
                       {"SOCKSEnable", socks ? 1 : 0}};
}

} // namespace twk
