// Numbers as text, without locale and always whole: every formatter checks
// the conversion's result and falls back to a buffer large enough for any
// value, so a huge number is never cut short or left unwritten.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

namespace twk::number {

// Decimal integers.
void appendInteger(std::string &out, std::int64_t value);
void appendInteger(std::string &out, std::uint64_t value);
template <std::integral T> void appendInteger(std::string &out, T value) {
  if constexpr (std::is_signed_v<T>)
    appendInteger(out, static_cast<std::int64_t>(value));
  else
    appendInteger(out, static_cast<std::uint64_t>(value));
}

// Fixed notation with `precision` digits after the point (0 to 100).
void appendFixed(std::string &out, double value, int precision);
// Fixed notation with as few digits as read back exactly.
void appendFixedShortest(std::string &out, double value);
// The shortest form that reads back exactly (fixed or scientific).
void appendShortest(std::string &out, double value);
// Scientific notation with as few digits as read back exactly.
void appendScientific(std::string &out, double value);

std::string shortest(double value);

} // namespace twk::number
