// Small scanners for line- and blank-separated text such as procfs and
// sysfs files. They never throw and never allocate; numbers in the fields
// are read with support/ParseNumber.h.
#pragma once

#include <cstddef>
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

namespace detail {
template <class IsBlank>
std::string_view nextField(std::string_view &rest, IsBlank isBlank) {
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
} // namespace detail

// The next run of characters of `rest` other than spaces and tabs; empty at
// the end; `rest` moves past it. Meant for one line at a time (see
// nextLine): a line break is not a blank here.
inline std::string_view nextField(std::string_view &rest) {
  return detail::nextField(rest, isBlank);
}

// As nextField, with line breaks separating fields as blanks do: for text
// whose fields may end the file's last line ("123.45\n").
inline std::string_view nextFieldAcrossLines(std::string_view &rest) {
  return detail::nextField(rest,
                           [](char c) { return isBlank(c) || c == '\n'; });
}

// `s` without blanks, carriage returns and line breaks at either end.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (isBlank(s.front()) || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (isBlank(s.back()) || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

} // namespace twk::text
