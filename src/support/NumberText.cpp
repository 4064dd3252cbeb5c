#include "support/NumberText.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace twk {

void appendShortestDecimal(std::string &out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(value);
  // Every integer below 2^53 is exact, so fixed notation stays short there.
  const bool fixed =
      value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  const auto result = std::to_chars(buf, buf + sizeof buf, value,
                                    fixed ? std::chars_format::fixed
                                          : std::chars_format::scientific);
  const std::string_view digits(buf,
                                static_cast<std::size_t>(result.ptr - buf));
  out += digits;
  if (fixed && digits.find('.') == std::string_view::npos)
    out += ".0";
}

std::string shortestDecimal(double value) {
  std::string out;
  appendShortestDecimal(out, value);
  return out;
}

} // namespace twk
