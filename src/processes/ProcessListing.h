// The process listing: the listing tool's output parsed into rows, and the
// CPU and memory rankings read straight from those rows. The rows of one
// listing are shared by every ranking of a sampler tick.
#pragma once

#include "platform/CommandRunner.h"
#include "processes/TopProcess.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// One process as the listing reports it.
struct PSRow {
  std::int32_t pid = 0;
  std::string name; // last path component of the command
  double cpu = 0;   // percent of one core
  std::uint64_t rssBytes = 0;
  bool operator==(const PSRow &) const = default;
};

// How long the listing tool may run before it is stopped.
inline constexpr double kProcessListingTimeout = 5.0;

// Runs the listing tool once; no rows when it cannot be started.
std::vector<PSRow> psSnapshot(CommandRunner &commands);

// The rows of the listing's lines, in their order; a line of any other shape
// is skipped.
std::vector<PSRow> parsePSListing(std::string_view text);

// The first `count` rows by CPU use and by resident size, largest first;
// equal values keep the listing's order.
std::vector<TopProcess> topCPU(std::size_t count, const std::vector<PSRow> &ps);
std::vector<TopProcess> topMemory(std::size_t count,
                                  const std::vector<PSRow> &ps);

} // namespace twk
