#include "platform/linux/network/LinuxNetworkInterfaces.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

namespace twk {
namespace {

// Receive: bytes packets errs drop fifo frame compressed multicast;
// transmit: bytes packets errs drop fifo colls carrier compressed.
constexpr int kReceivedBytesField = 0;
constexpr int kSentBytesField = 8;
constexpr int kCounterFields = 16;

std::optional<LinkStatistics> parseCounters(std::string_view rest) {
  LinkStatistics s;
  for (int i = 0; i < kCounterFields; ++i) {
    const auto value = parseWhole<std::uint64_t>(text::nextField(rest));
    if (!value)
      return std::nullopt;
    if (i == kReceivedBytesField)
      s.receivedBytes = *value;
    else if (i == kSentBytesField)
      s.sentBytes = *value;
  }
  return s;
}

} // namespace

std::vector<InterfaceEntry> parseNetDev(std::string_view text) {
  std::vector<InterfaceEntry> entries;
  while (!text.empty()) {
    const std::string_view line = text::nextLine(text);
    // Interface names never hold a colon; the two heading lines have none.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view name = text::trim(line.substr(0, colon));
    if (name.empty())
      continue;
    entries.push_back(
        InterfaceEntry{.name = std::string(name),
                       .family = AddressFamily::link,
                       .statistics = parseCounters(line.substr(colon + 1))});
  }
  return entries;
}

LinuxNetworkInterfaces::LinuxNetworkInterfaces(const SystemRoots &roots,
                                               const InterfaceNaming &naming)
    : devPath_(roots.procPath("net/dev")), naming_(naming) {}

std::optional<std::vector<InterfaceEntry>>
LinuxNetworkInterfaces::entries() const {
  std::string buffer;
  if (!readFileInto(devPath_, buffer))
    return std::nullopt;
  auto entries = parseNetDev(buffer);
  const auto names = naming_.names();
  for (InterfaceEntry &e : entries)
    e.name = presentedName(*names, e.name);
  return entries;
}

} // namespace twk
