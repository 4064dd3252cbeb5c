// Hexadecimal digits, for escapes and identifiers written as text and read
// back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twk::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

enum class Case { lower, upper };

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

// The byte written as the two digits `high` and `low` (either case), or
// nothing when either is no hexadecimal digit.
constexpr std::optional<unsigned char> byteValue(char high, char low) {
  const auto h = digitValue(high);
  const auto l = digitValue(low);
  if (!h || !l)
    return std::nullopt;
  return static_cast<unsigned char>(*h * 16 + *l);
}

// Appends the two digits of `byte`, the high one first.
inline void appendByte(std::string &out, unsigned char byte,
                       Case letters = Case::lower) {
  const char *digits = letters == Case::lower ? kLowerDigits : kUpperDigits;
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

// Appends two digits for every byte of `bytes`, in order.
inline void appendBytes(std::string &out, std::string_view bytes,
                        Case letters = Case::lower) {
  for (char c : bytes)
    appendByte(out, static_cast<unsigned char>(c), letters);
}

} // namespace twk::hex
