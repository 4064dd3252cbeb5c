// Numbers read from text with std::from_chars: no exceptions, no locale, no
// leading blanks and no leading '+'. Failure of any kind (no digits, text
// left over, out of range) gives nothing.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace twk {

// The whole of `s` as a number: digits in `base`, preceded by '-' only for a
// signed type. Empty text, anything after the digits and a value out of
// range give nothing.
template <std::integral T>
std::optional<T> parseWhole(std::string_view s, int base = 10) {
  T value{};
  const char *end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, value, base);
  if (s.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return value;
}

// The whole of `s` as a decimal or exponent floating-point number ("inf" and
// "nan" included, as from_chars reads them).
template <std::floating_point T>
std::optional<T> parseWhole(std::string_view s) {
  T value{};
  const char *end = s.data() + s.size();
  const auto r = std::from_chars(s.data(), end, value);
  if (s.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return value;
}

// As parseWhole, but one leading '+' before the digits is accepted too
// ("+7" reads as 7; "+-7", "++7" and "+" read as nothing).
template <std::integral T>
std::optional<T> parseWholeAllowingPlus(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-')
    s.remove_prefix(1);
  return parseWhole<T>(s);
}

// The decimal number at the start of `rest`, which then moves past its
// digits; what follows the digits is left for the caller. Without digits
// there, or out of range, gives nothing and leaves `rest` unchanged.
template <std::integral T>
std::optional<T> parseLeading(std::string_view &rest) {
  T value{};
  const char *end = rest.data() + rest.size();
  const auto r = std::from_chars(rest.data(), end, value);
  if (r.ec != std::errc())
    return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
  return value;
}

} // namespace twk
