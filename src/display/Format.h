// How figures read in the menu bar, the popover, the tray and the terminal
// views: percentages, frequencies by FreqUnit, temperatures by TempUnit, the
// clock by use24Hour, bytes and rates. `Pad::fixed` gives each figure one
// width for its unit (numbers padded, units chosen at fixed thresholds), so
// a segment keeps its width from one update to the next; what a machine
// does not provide reads as kAbsent, never as 0.
#pragma once

#include "display/Words.h"
#include "settings/SettingsStore.h"
#include "support/Time.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

enum class Pad { natural, fixed };

// 0.42 -> "42%" (fixed: 4 cells, " 42%"); a non-finite fraction is absent.
std::string percentText(double fraction, Pad pad = Pad::natural);

// MHz as "3.4 GHz" (one decimal) or "3400 MHz" (whole); fixed: 8 cells.
// Absent when not positive.
std::string frequencyText(double mhz, FreqUnit unit, Pad pad = Pad::natural);

// Degrees Celsius as "45°C", "113°F" or "318 K"; absent when not positive
// (the readers' "no sensor").
std::string temperatureText(double celsius, TempUnit unit);

// Binary units (B, KiB, MiB, ...); fixed: 9 cells ("  1.5 KiB", "  999   B").
// Absent when negative or not finite.
std::string bytesText(double bytes, Pad pad = Pad::natural);
// bytesText with "/s"; fixed: 11 cells.
std::string rateText(double bytesPerSecond, Pad pad = Pad::natural);

// "12.5 W"; fixed: 7 cells ("  3.2 W", "123.0 W"). Absent when negative or
// not finite.
std::string wattsText(double watts, Pad pad = Pad::natural);

// The local time of day: "14:05" in 24-hour form; " 2:05 PM" or "下午 2:05"
// in 12-hour form (fixed: the hour padded to two cells).
std::string clockText(const std::tm &local, bool use24Hour,
                      AppLanguage language, Pad pad = Pad::natural);

// The broken-down time of a point in time, or nothing when it has none.
using LocalTimeOf = std::function<std::optional<std::tm>(Time)>;
// In the process's time zone (TZ, /etc/localtime).
std::optional<std::tm> systemLocalTime(Time t);
// In UTC, for tests and logs.
std::optional<std::tm> utcTime(Time t);

// Terminal cells of UTF-8 text: wide (East Asian) characters take two.
std::size_t textCells(std::string_view text);
// `text` cut to at most `cells`, never inside a character.
std::string fitCells(std::string_view text, std::size_t cells);
// `text` fitted and padded with spaces to exactly `cells`, on the right
// (padRight) or on the left (padLeft).
std::string padRight(std::string_view text, std::size_t cells);
std::string padLeft(std::string_view text, std::size_t cells);

} // namespace twk
