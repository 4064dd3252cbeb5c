// The interface list from /proc/net/dev: one link-level entry per
// interface, carrying its 64-bit received and sent byte counters, under the
// name the interface naming map presents.
#pragma once

#include "platform/NetworkInterfaces.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/network/InterfaceNaming.h"

#include <filesystem>
#include <string_view>

namespace twk {

// One entry per "name: counters" line, in file order; a line whose
// counters do not parse gives an entry without statistics.
std::vector<InterfaceEntry> parseNetDev(std::string_view text);

class LinuxNetworkInterfaces final : public NetworkInterfaces {
public:
  LinuxNetworkInterfaces(const SystemRoots &roots,
                         const InterfaceNaming &naming);
  std::optional<std::vector<InterfaceEntry>> entries() const override;

private:
  std::filesystem::path devPath_;
  const InterfaceNaming &naming_;
};

} // namespace twk
