// The management controller on Linux: a user client that answers key
// information and value reads for "PSTR" (whole-system power) from the
// powercap "psys" zone. The value is the power averaged since the previous
// read of that key, as a single-precision "flt " value; the first read, an
// unknown key or an unreadable counter gets a non-zero result code. Linux
// reports no display power, so "PBwo" and "PDBR" are unknown keys.
#pragma once

#include "platform/SMCUserClient.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/power/Powercap.h"

#include <functional>
#include <optional>

namespace twk {

class LinuxSMCClient final : public SMCUserClient {
public:
  // `clock`: seconds on a clock that never goes back.
  LinuxSMCClient(PowercapZone psys, MonotonicSeconds clock);

  bool callStructMethod(std::uint32_t selector, const SMCBlock &input,
                        SMCBlock &output, std::size_t &outputSize) override;

private:
  std::optional<float> systemWatts();

  PowercapEnergyReader energy_;
  MonotonicSeconds clock_;
  std::optional<std::pair<std::uint64_t, double>> previous_;
};

// Opens a client when the machine has a readable psys zone.
class LinuxSMCService final : public SMCService {
public:
  // Where the zones come from; listed from `roots` when empty.
  using Zones = std::function<std::vector<PowercapZone>()>;

  explicit LinuxSMCService(SystemRoots roots, MonotonicSeconds clock = {},
                           Zones zones = {});
  std::unique_ptr<SMCUserClient> open() const override;

private:
  SystemRoots roots_;
  MonotonicSeconds clock_;
  Zones zones_;
};

} // namespace twk
