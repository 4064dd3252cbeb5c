#include "processes/ProcessListing.h"
#include "processes/Ranking.h"

#include "support/ParseNumber.h"

#include <algorithm>
#include <limits>

namespace twk {
namespace {

// Up to four fields: runs of spaces separate the first three, and the
// fourth is everything after the space that ended the third, unchanged.
struct ListingFields {
  std::string_view field[4];
  std::size_t count = 0;
};

ListingFields listingFields(std::string_view line) {
  ListingFields fields;
  std::size_t i = 0;
  while (i < line.size() && fields.count < 3) {
    const auto space = line.find(' ', i);
    const auto end = space == std::string_view::npos ? line.size() : space;
    if (end > i)
      fields.field[fields.count++] = line.substr(i, end - i);
    if (space == std::string_view::npos)
      return fields;
    i = space + 1;
  }
  if (fields.count == 3 && i < line.size())
    fields.field[fields.count++] = line.substr(i);
  return fields;
}

// The part after the last "/", trailing slashes ignored.
std::string_view lastPathComponent(std::string_view path) {
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  if (trimmed == "/")
    return trimmed;
  const auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

std::vector<PSRow> psSnapshot(CommandRunner &commands) {
  const auto text = commands.runProcess(std::string(kProcessListingPath),
                                        {std::begin(kProcessListingArguments),
                                         std::end(kProcessListingArguments)},
                                        kProcessListingTimeout);
  if (!text)
    return {};
  return parsePSListing(*text);
}

std::vector<PSRow> parsePSListing(std::string_view text) {
  std::vector<PSRow> rows;
  // A line per process: room for them all at once.
  rows.reserve(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1));
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    while (!line.empty() && line.front() == ' ')
      line.remove_prefix(1);
    if (line.empty())
      continue;
    const auto [fields, count] = listingFields(line);
    if (count != 4)
      continue;
    const auto cpu = parseWhole<double>(fields[0]);
    const auto pid = parseWhole<std::int32_t>(fields[1]);
    const auto kib = parseWhole<std::uint64_t>(fields[2]);
    if (!cpu || !pid || !kib)
      continue;
    // Beyond any real resident size; such a line is not the tool's.
    if (*kib > std::numeric_limits<std::uint64_t>::max() / 1024)
      continue;
    rows.push_back(PSRow{*pid, std::string(lastPathComponent(fields[3])), *cpu,
                         *kib * 1024});
  }
  return rows;
}

std::vector<TopProcess> topCPU(std::size_t count,
                               const std::vector<PSRow> &ps) {
  std::vector<TopProcess> out;
  for (const std::size_t i : firstDescending(
           ps, [](const PSRow &r) { return r.cpu; }, count))
    out.push_back(TopProcess{ps[i].pid, ps[i].name, ps[i].cpu});
  return out;
}

std::vector<TopProcess> topMemory(std::size_t count,
                                  const std::vector<PSRow> &ps) {
  std::vector<TopProcess> out;
  for (const std::size_t i : firstDescending(
           ps, [](const PSRow &r) { return r.rssBytes; }, count))
    out.push_back(
        TopProcess{ps[i].pid, ps[i].name, static_cast<double>(ps[i].rssBytes)});
  return out;
}

} // namespace twk
