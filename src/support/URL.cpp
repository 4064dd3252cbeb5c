#include "support/URL.h"

namespace twk {
namespace {

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first)
    return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

bool isUsableURL(std::string_view url) {
  for (char c : url) {
    if (c <= ' ' || c > '~')
      return false;
  }
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return false;
  for (std::size_t i = 0; i < sep; ++i) {
    if (!isSchemeChar(url[i], i == 0))
      return false;
  }
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials and a port do not make a host.
  std::string_view host = authority.substr(authority.rfind('@') + 1);
  if (!host.starts_with('['))
    host = host.substr(0, host.find(':'));
  return !host.empty();
}

} // namespace twk
