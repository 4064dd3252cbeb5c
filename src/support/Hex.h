// Hexadecimal digits, for escapes and identifiers written as text.
#pragma once

#include <optional>

namespace twk::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The value of one hexadecimal digit of either case, or nothing.
constexpr std::optional<int> digitValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return std::nullopt;
}

} // namespace twk::hex
