#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/devices/LinuxSmartBatteryProvider.h"

#include <cstdlib>

namespace twk {

namespace {

const char *processEnv(const char *name) { return std::getenv(name); }

std::string envText(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : "";
}

} // namespace

LinuxPlatform::LinuxPlatform(SystemRoots roots)
    : roots_(std::move(roots)), interfaceNaming_(roots_),
      powerSupplies_(roots_), nvml_(envText("TWK_NVML_LIBRARY").empty()
                                        ? std::string(NVMLLibrary::kSoname)
                                        : envText("TWK_NVML_LIBRARY")),
      registry_(roots_), processorCounters_(roots_), sysctl_(roots_),
      vmCounters_(roots_), networkInterfaces_(roots_, interfaceNaming_),
      powerSources_(powerSupplies_), temperatureSensors_(roots_),
      interfaces_(interfaceNaming_), proxySettings_(processEnv),
      commands_(roots_, SystemWallClock::instance(), &drmDescriptors_),
      taskCounters_(roots_), services_{SystemWallClock::instance(),
                                       registry_,
                                       processorCounters_,
                                       sysctl_,
                                       vmCounters_,
                                       networkInterfaces_,
                                       powerSources_,
                                       temperatureSensors_,
                                       interfaces_,
                                       proxySettings_,
                                       http_,
                                       commands_,
                                       taskCounters_,
                                       envText("TWK_IP_SERVICE_URL")} {
  services_.ioReport = &ioReport_.bindings();
  services_.smc = &smc_;
  services_.gpuClients = &drmClients_;
  registry_.setProvider("IOAccelerator", [this](const SystemRoots &roots) {
    return acceleratorServices(roots, &nvml_);
  });
  // The power manager's node carries the ladders the performance-state
  // channels are weighted by; both come from one reading of the machine.
  registry_.setProvider("AppleARMIODevice", [this](const SystemRoots &) {
    return ioReport_.pmgrServices();
  });
  registry_.setProvider("AppleSmartBattery", [this](const SystemRoots &) {
    return smartBatteryServicesFrom(powerSupplies_.supplies());
  });
}

} // namespace twk
