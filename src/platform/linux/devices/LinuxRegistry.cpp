#include "platform/linux/devices/LinuxRegistry.h"

#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/devices/LinuxBlockStorage.h"
#include "platform/linux/devices/LinuxSmartBatteryProvider.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"

namespace twk {

LinuxRegistry::LinuxRegistry(SystemRoots roots) : roots_(std::move(roots)) {
  // Providers of the service classes the readers ask for are installed here,
  // one per class.
  setProvider("IOAccelerator", [](const SystemRoots &r) {
    return acceleratorServices(r, nullptr);
  });
  setProvider("AppleSmartBattery", smartBatteryServices);
  setProvider("AppleARMPE", coreNodeServices);
  setProvider("IOBlockStorageDriver", blockStorageDriverServices);
}

std::optional<std::vector<RegistryEntry>>
LinuxRegistry::matchingServices(std::string_view className) const {
  auto it = providers_.find(className);
  if (it == providers_.end())
    return std::nullopt;
  return it->second(roots_);
}

void LinuxRegistry::setProvider(std::string className, Provider provider) {
  providers_[std::move(className)] = std::move(provider);
}

} // namespace twk
