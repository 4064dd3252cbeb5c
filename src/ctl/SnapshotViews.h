// What the client shows of a snapshot document: the human-readable
// snapshot, a ranking table, the status-bar line and its waybar object, and
// one frame of the live terminal view. Pure text from decoded values.
#pragma once

#include "display/DisplaySettings.h"
#include "display/Format.h"
#include "display/SnapshotDocument.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// Figures for people: 1536 -> "1.5 KiB", rates with "/s", MHz as MHz or
// GHz, and "n/a" for what the helper could not read (zero).
std::string humanBytes(double bytes);
std::string humanRate(double bytesPerSecond);
std::string humanFrequency(double mhz);
std::string percent(double fraction);
// A ranking value in its category's unit.
std::string processValue(std::size_t category, double value);

std::string prettySnapshot(const SnapshotDocument &d);
std::string topTable(const SnapshotDocument &d, std::size_t category);
// One frame of the live view for a terminal of `width` x `height` cells:
// each line cleared to its end, no line wider than the terminal, no more
// lines than it has. `title` heads the frame.
std::string watchFrame(const SnapshotDocument &d,
                       const DisplaySettings &settings,
                       const LocalTimeOf &localTime, int width, int height,
                       std::string_view title);
// A frame holding only a status message (helper unreachable, starting).
std::string watchMessageFrame(std::string_view message, int width, int height,
                              std::string_view title);

} // namespace twk
