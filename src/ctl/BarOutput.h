// What `twkctl bar` prints: the plain line (tmux, polybar, i3blocks), the
// object of a waybar custom module, the blocks of the i3bar protocol
// (swaybar, i3bar), each also in its down form for a helper that cannot be
// reached; and when a stream asks again. Pure text from decoded values.
#pragma once

#include "display/DisplaySettings.h"
#include "display/Format.h"
#include "display/SnapshotDocument.h"

#include <chrono>
#include <string>
#include <string_view>

namespace twk {

enum class BarFormat { plain, waybar, i3bar };

// The segments' line.
std::string plainBarLine(const SnapshotDocument &d,
                         const DisplaySettings &settings,
                         const LocalTimeOf &localTime);
// A short line saying the helper is down, in the user's language.
std::string plainDownLine(const DisplaySettings &settings);

// {"text", "tooltip", "class", "percentage"}: the segments' line, the
// popover's lines, "normal" / "warning" (load index from 0.7) / "critical"
// (from 0.9), and the load index from 0 to 100. Text and tooltip are Pango
// markup, so they are escaped.
std::string waybarObject(const SnapshotDocument &d,
                         const DisplaySettings &settings,
                         const LocalTimeOf &localTime);
// The same with class "disconnected" and `reason` as the tooltip.
std::string waybarDownObject(std::string_view reason,
                             const DisplaySettings &settings);

// The protocol's header and the opening of its endless array, one line
// each.
std::string i3barHeader();
// One array of blocks, one per segment: "name" the metric's raw value,
// "full_text" the segment, "urgent" past the urgent load. `first` is the
// first array of the stream (later ones start with a comma).
std::string i3barBlocks(const SnapshotDocument &d,
                        const DisplaySettings &settings,
                        const LocalTimeOf &localTime, bool first);
// One block named "helper" saying the helper is down (the bar has no room
// for the reason; twkctl's standard error has it).
std::string i3barDownBlocks(std::string_view reason,
                            const DisplaySettings &settings, bool first);

// `text` with &, < and > as Pango entities.
std::string markupEscaped(std::string_view text);

// The wait before the next attempt while the helper is down: 0.5 s, then
// doubling up to 5 s.
std::chrono::milliseconds nextRetryDelay(std::chrono::milliseconds previous);
inline constexpr std::chrono::milliseconds kMaxRetryDelay{5000};

// The wait before asking for the next snapshot: a quarter second after the
// helper's next pass (`snapshotTime` + `interval`, in wall-clock seconds),
// so each request finds a new snapshot; never less than a fifth of a
// second, and one interval when the stamp is missing or ahead of `now`.
// The interval is held to 0.2 s ... 60 s, so an absurd one neither spins
// nor stalls.
std::chrono::milliseconds nextUpdateDelay(double snapshotTime, double now,
                                          double interval);
// `interval` held to 0.2 s ... 60 s.
double heldInterval(double interval);

// How long a stream may stay silent before it counts as stalled: three of
// the helper's passes and the request deadline. A pass is the settings'
// interval, or the gap seen between the last two documents' stamps when
// longer (the helper may run with settings read before a change), both
// held to 0.2 s ... 60 s.
std::chrono::milliseconds streamStallLimit(double interval, double seenGap,
                                           std::chrono::milliseconds deadline);

} // namespace twk
