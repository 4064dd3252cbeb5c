// The interface list from /proc/net/dev: one link-level entry per
// interface, carrying its 64-bit received and sent byte counters.
#pragma once

#include "platform/NetworkInterfaces.h"
#include "platform/linux/SystemRoots.h"

#include <filesystem>
#include <string_view>

namespace twk {

// One entry per "name: counters" line, in file order; a line whose
// counters do not parse gives an entry without statistics.
std::vector<InterfaceEntry> parseNetDev(std::string_view text);

class LinuxNetworkInterfaces final : public NetworkInterfaces {
public:
  explicit LinuxNetworkInterfaces(const SystemRoots &roots);
  std::optional<std::vector<InterfaceEntry>> entries() const override;

private:
  std::filesystem::path devPath_;
};

} // namespace twk
