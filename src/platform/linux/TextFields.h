// Small scanners for the line- and space-separated text of procfs and
// sysfs. They never throw and never allocate.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace twk::text {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next line of `rest` without its line break; `rest` moves past it.
inline std::string_view nextLine(std::string_view &rest) {
  const auto nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  return line;
}

// The next run of non-blank characters of `rest`; empty at the end.
inline std::string_view nextField(std::string_view &rest) {
  std::size_t i = 0;
  while (i < rest.size() && isBlank(rest[i]))
    ++i;
  std::size_t j = i;
  while (j < rest.size() && !isBlank(rest[j]))
    ++j;
  std::string_view field = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return field;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (isBlank(s.front()) || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (isBlank(s.back()) || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A whole field of decimal digits as an unsigned 64-bit value.
inline std::optional<std::uint64_t> parseUnsigned(std::string_view field) {
  std::uint64_t n = 0;
  const char *end = field.data() + field.size();
  const auto r = std::from_chars(field.data(), end, n);
  if (field.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return n;
}

// A whole field of hexadecimal digits (no "0x") as an unsigned 64-bit value.
inline std::optional<std::uint64_t> parseHex(std::string_view field) {
  std::uint64_t n = 0;
  const char *end = field.data() + field.size();
  const auto r = std::from_chars(field.data(), end, n, 16);
  if (field.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return n;
}

// A whole field of decimal digits, optionally signed, as a signed value.
inline std::optional<std::int64_t> parseSigned(std::string_view field) {
  std::int64_t n = 0;
  const char *end = field.data() + field.size();
  const auto r = std::from_chars(field.data(), end, n);
  if (field.empty() || r.ec != std::errc() || r.ptr != end)
    return std::nullopt;
  return n;
}

} // namespace twk::text
