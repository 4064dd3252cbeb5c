#include "display/Format.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace twk {
namespace {

std::string printf1(const char *fmt, double value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, fmt, value);
  if (n < 0)
    return std::string(kAbsent);
  if (static_cast<std::size_t>(n) >= sizeof buffer) {
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt, value);
    big.resize(static_cast<std::size_t>(n));
    return big;
  }
  return buffer;
}

std::string absent(std::size_t cells, Pad pad) {
  return pad == Pad::fixed ? padLeft(kAbsent, cells) : std::string(kAbsent);
}

bool isWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// The code point starting at `s[i]` and its length; a stray byte counts as
// one narrow character.
char32_t next(std::string_view s, std::size_t i, std::size_t &length) {
  const auto b = static_cast<unsigned char>(s[i]);
  length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + length > s.size())
    length = 1;
  if (length == 1)
    return b;
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

} // namespace

std::string percentText(double fraction, Pad pad) {
  if (!std::isfinite(fraction))
    return absent(4, pad);
  if (fraction < 0)
    fraction = 0;
  return printf1(pad == Pad::fixed ? "%3.0f%%" : "%.0f%%", fraction * 100);
}

std::string frequencyText(double mhz, FreqUnit unit, Pad pad) {
  if (!std::isfinite(mhz) || !(mhz > 0))
    return absent(8, pad);
  const bool fixed = pad == Pad::fixed;
  if (unit == FreqUnit::mhz)
    return printf1(fixed ? "%4.0f MHz" : "%.0f MHz", mhz);
  return printf1(fixed ? "%4.1f GHz" : "%.1f GHz", mhz / 1000);
}

std::string temperatureText(double celsius, TempUnit unit) {
  if (!std::isfinite(celsius) || !(celsius > 0))
    return std::string(kAbsent);
  switch (unit) {
  case TempUnit::fahrenheit:
    return printf1("%.0f°F", celsius * 9 / 5 + 32);
  case TempUnit::kelvin:
    return printf1("%.0f K", celsius + 273.15);
  case TempUnit::celsius:
    break;
  }
  return printf1("%.0f°C", celsius);
}

std::string bytesText(double bytes, Pad pad) {
  static constexpr const char *kUnits[] = {"B",   "KiB", "MiB", "GiB",
                                           "TiB", "PiB", "EiB"};
  if (!std::isfinite(bytes) || bytes < 0)
    return absent(9, pad);
  const bool fixed = pad == Pad::fixed;
  // Whole bytes up to 999, then one decimal below 999.95 of each unit, so a
  // figure never needs more than five characters.
  if (bytes < 999.5)
    return printf1(fixed ? "%5.0f   B" : "%.0f B", bytes);
  std::size_t unit = 0;
  do {
    bytes /= 1024;
    ++unit;
  } while (bytes >= 999.95 && unit + 1 < std::size(kUnits));
  std::string text = printf1(fixed ? "%5.1f " : "%.1f ", bytes);
  return text + kUnits[unit];
}

std::string rateText(double bytesPerSecond, Pad pad) {
  if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0)
    return absent(11, pad);
  return bytesText(bytesPerSecond, pad) + "/s";
}

std::string wattsText(double watts, Pad pad) {
  if (!std::isfinite(watts) || watts < 0)
    return absent(7, pad);
  return printf1(pad == Pad::fixed ? "%5.1f W" : "%.1f W", watts);
}

std::string clockText(const std::tm &local, bool use24Hour,
                      AppLanguage language, Pad pad) {
  char buffer[32];
  if (use24Hour) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", local.tm_hour % 24,
                  local.tm_min % 60);
    return buffer;
  }
  const int hour24 = local.tm_hour % 24;
  const int hour = hour24 % 12 == 0 ? 12 : hour24 % 12;
  std::snprintf(buffer, sizeof buffer,
                pad == Pad::fixed ? "%2d:%02d" : "%d:%02d", hour,
                local.tm_min % 60);
  const std::string_view half =
      word(hour24 < 12 ? Word::am : Word::pm, language);
  if (language == AppLanguage::chinese)
    return std::string(half) + buffer;
  return std::string(buffer) + " " + std::string(half);
}

std::optional<std::tm> systemLocalTime(Time t) {
  if (!std::isfinite(t.secondsSince1970))
    return std::nullopt;
  const auto seconds = static_cast<std::time_t>(std::floor(t.secondsSince1970));
  std::tm tm{};
  if (!localtime_r(&seconds, &tm))
    return std::nullopt;
  return tm;
}

std::optional<std::tm> utcTime(Time t) {
  if (!std::isfinite(t.secondsSince1970))
    return std::nullopt;
  const auto seconds = static_cast<std::time_t>(std::floor(t.secondsSince1970));
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm))
    return std::nullopt;
  return tm;
}

std::size_t textCells(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t i = 0, length = 1; i < text.size(); i += length)
    cells += isWide(next(text, i, length)) ? 2 : 1;
  return cells;
}

std::string fitCells(std::string_view text, std::size_t cells) {
  std::size_t used = 0;
  for (std::size_t i = 0, length = 1; i < text.size(); i += length) {
    const std::size_t w = isWide(next(text, i, length)) ? 2 : 1;
    if (used + w > cells)
      return std::string(text.substr(0, i));
    used += w;
  }
  return std::string(text);
}

std::string padRight(std::string_view text, std::size_t cells) {
  std::string out = fitCells(text, cells);
  out.append(cells - std::min(cells, textCells(out)), ' ');
  return out;
}

std::string padLeft(std::string_view text, std::size_t cells) {
  std::string fitted = fitCells(text, cells);
  return std::string(cells - std::min(cells, textCells(fitted)), ' ') + fitted;
}

} // namespace twk
