#include "processes/SocketListing.h"
#include "processes/Ranking.h"

#include "support/Hex.h"
#include "support/ParseNumber.h"
#include "support/Utf8.h"

#include <cstdint>
#include <unordered_map>

namespace twk {

std::vector<TopProcess> lsofConnections(CommandRunner &commands,
                                        std::size_t count) {
  const auto text = commands.runProcess(
      std::string(kSocketListingPath),
      {std::begin(kSocketListingArguments), std::end(kSocketListingArguments)},
      kSocketListingTimeout);
  if (!text)
    return {};
  return parseLsofListing(*text, count);
}

std::vector<TopProcess> parseLsofListing(std::string_view text,
                                         std::size_t count) {
  struct Counted {
    std::int32_t pid;
    double sockets;
    std::string_view rawName; // the name field its name was made from
  };
  // Pids in the order they first appear, so equal counts rank the same way
  // every time.
  std::vector<Counted> counts;
  std::unordered_map<std::int32_t, std::size_t> index;
  std::unordered_map<std::int32_t, std::string> names;

  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    std::string_view fields[2];
    std::size_t taken = 0;
    for (std::size_t i = 0; i < line.size() && taken < 2;) {
      const auto space = line.find(' ', i);
      const auto end = space == std::string_view::npos ? line.size() : space;
      if (end > i)
        fields[taken++] = line.substr(i, end - i);
      i = end + 1;
    }
    if (taken < 2)
      continue;
    const auto parsed = parseWhole<std::int32_t>(fields[1]);
    if (!parsed)
      continue;
    const std::int32_t pid = *parsed;

    const auto [it, added] = index.try_emplace(pid, counts.size());
    if (added)
      counts.push_back(Counted{pid, 0, {}});
    Counted &counted = counts[it->second];
    counted.sockets += 1;
    // A later line names the pid anew; the same field gives the same name.
    if (added || counted.rawName != fields[0]) {
      names[pid] = unescapeLsofName(fields[0]);
      counted.rawName = fields[0];
    }
  }

  counts = sortedDescending(std::move(counts),
                            [](const Counted &c) { return c.sockets; });
  keepFirst(counts, count);
  std::vector<TopProcess> out;
  out.reserve(counts.size());
  for (const Counted &c : counts)
    out.push_back(TopProcess{c.pid, names[c.pid], c.sockets});
  return out;
}

std::string unescapeLsofName(std::string_view text) {
  if (text.find("\\x") == std::string_view::npos)
    return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte =
        text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
            ? hex::byteValue(text[i + 2], text[i + 3])
            : std::nullopt;
    if (byte) {
      bytes.push_back(static_cast<char>(*byte));
      i += 4;
    } else {
      bytes.push_back(text[i]);
      ++i;
    }
  }
  return utf8::repair(bytes);
}

} // namespace twk
