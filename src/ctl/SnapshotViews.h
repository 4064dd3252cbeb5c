// What the client shows of a snapshot document: the readable snapshot, a
// ranking table and one frame of the live terminal view. Pure text from
// decoded values, with display/'s figures and words.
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

// The popover's lines under the date and time, in the settings' language
// and units.
std::string prettySnapshot(const SnapshotDocument &d,
                           const DisplaySettings &settings,
                           const LocalTimeOf &localTime);
// A ranking: pid, name and value in the category's unit.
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
