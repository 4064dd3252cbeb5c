#include "support/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace twk::number {
namespace {

// Room for any double in fixed notation: 309 integer digits, a sign, the
// point and the fraction.
constexpr std::size_t kLargestFixed = 330;
constexpr int kMaxPrecision = 100;

template <class Convert> void appendChars(std::string &out, Convert convert) {
  char small[64];
  if (const auto r = convert(small, small + sizeof small);
      r.ec == std::errc()) {
    out.append(small, r.ptr);
    return;
  }
  std::vector<char> large(kLargestFixed + kMaxPrecision + 8);
  const auto r = convert(large.data(), large.data() + large.size());
  if (r.ec == std::errc())
    out.append(large.data(), r.ptr);
}

} // namespace

void appendInteger(std::string &out, std::int64_t value) {
  appendChars(out,
              [&](char *b, char *e) { return std::to_chars(b, e, value); });
}

void appendInteger(std::string &out, std::uint64_t value) {
  appendChars(out,
              [&](char *b, char *e) { return std::to_chars(b, e, value); });
}

void appendFixed(std::string &out, double value, int precision) {
  precision = std::clamp(precision, 0, kMaxPrecision);
  appendChars(out, [&](char *b, char *e) {
    return std::to_chars(b, e, value, std::chars_format::fixed, precision);
  });
}

void appendFixedShortest(std::string &out, double value) {
  appendChars(out, [&](char *b, char *e) {
    return std::to_chars(b, e, value, std::chars_format::fixed);
  });
}

void appendShortest(std::string &out, double value) {
  appendChars(out,
              [&](char *b, char *e) { return std::to_chars(b, e, value); });
}

void appendScientific(std::string &out, double value) {
  appendChars(out, [&](char *b, char *e) {
    return std::to_chars(b, e, value, std::chars_format::scientific);
  });
}

std::string shortest(double value) {
  std::string s;
  appendShortest(s, value);
  return s;
}

void appendShortestDecimal(std::string &out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  const double magnitude = std::fabs(value);
  // Every integer below 2^53 is exact, so fixed notation stays short there.
  const bool fixed =
      value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  if (!fixed) {
    appendScientific(out, value);
    return;
  }
  const std::size_t start = out.size();
  appendFixedShortest(out, value);
  if (out.find('.', start) == std::string::npos)
    out += ".0";
}

std::string shortestDecimal(double value) {
  std::string out;
  appendShortestDecimal(out, value);
  return out;
}

} // namespace twk::number
