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

// The form values take in the helper's small JSON bodies and its report:
// fixed notation from 0.0001 up to 2^53 (and for zero) with ".0" on an
// integral value, the shortest scientific form otherwise (1e-05); "nan",
// "inf" and "-inf" for the values that have no digits.
void appendShortestDecimal(std::string &out, double value);
std::string shortestDecimal(double value);

} // namespace twk::number
