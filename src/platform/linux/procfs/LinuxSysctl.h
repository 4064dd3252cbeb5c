// Sysctl values by name, answered from procfs and sysfs:
// "hw.memsize" from MemTotal; "hw.nperflevels" and "hw.perflevelN.name" /
// ".physicalcpu" from the processor topology on machines whose core kinds
// can be told apart (level 0 "Performance", level 1 "Efficiency");
// "hw.model" from the DMI product name, else the device-tree model;
// "machdep.cpu.brand_string" from the first "model name" of /proc/cpuinfo,
// else its "Hardware" or "Model" line. Every other name is unknown here.
#pragma once

#include "platform/Sysctl.h"
#include "platform/linux/SystemRoots.h"

namespace twk {

class LinuxSysctl final : public Sysctl {
public:
  explicit LinuxSysctl(SystemRoots roots);

  std::optional<std::string> string(std::string_view name) const override;
  std::optional<std::int64_t> integer(std::string_view name) const override;

  // The processor's name in cpuinfo text: the first "model name", else the
  // first "Hardware", else the first "Model" value.
  static std::optional<std::string> cpuBrand(std::string_view cpuinfo);

private:
  std::optional<std::string> machineModel() const;

  SystemRoots roots_;
};

} // namespace twk
