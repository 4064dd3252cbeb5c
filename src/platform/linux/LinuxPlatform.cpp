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

// `replacement` when set, else the adapter.
template <typename Part> Part &either(Part *replacement, Part &adapter) {
  return replacement != nullptr ? *replacement : adapter;
}

// The seconds of a replaced clock, which then also times the adapters'
// averages; none (the steady clock) for the real one.
std::function<double()> secondsOf(const WallClock *clock) {
  if (clock == nullptr)
    return {};
  return [clock] { return clock->now().secondsSince1970; };
}

// The replacement when given, else TWK_NVML_LIBRARY, else the soname.
std::string nvmlLibrary(const char *replacement) {
  if (replacement != nullptr)
    return replacement;
  const std::string named = envText("TWK_NVML_LIBRARY");
  return named.empty() ? std::string(NVMLLibrary::kSoname) : named;
}

} // namespace

LinuxPlatform::LinuxPlatform(SystemRoots roots)
    : LinuxPlatform(std::move(roots), Replacements{}) {}

LinuxPlatform::LinuxPlatform(SystemRoots roots, Replacements replacements)
    : roots_(std::move(roots)),
      clock_(either<const WallClock>(replacements.clock,
                                     SystemWallClock::instance())),
      monotonic_(secondsOf(replacements.clock)), interfaceNaming_(roots_),
      powerSupplies_(roots_), nvml_(nvmlLibrary(replacements.nvmlLibrary)),
      registry_(roots_), processorCounters_(roots_), sysctl_(roots_),
      vmCounters_(roots_), networkInterfaces_(roots_, interfaceNaming_),
      powerSources_(powerSupplies_), temperatureSensors_(roots_),
      interfaces_(interfaceNaming_), proxySettings_(processEnv),
      commands_(roots_, clock_, &drmDescriptors_), taskCounters_(roots_),
      services_{
          clock_,
          either<const Registry>(replacements.registry, registry_),
          either<const ProcessorCounters>(replacements.processorCounters,
                                          processorCounters_),
          either<const Sysctl>(replacements.sysctl, sysctl_),
          either<const VMCounters>(replacements.vmCounters, vmCounters_),
          either<const NetworkInterfaces>(replacements.networkInterfaces,
                                          networkInterfaces_),
          either<const PowerSources>(replacements.powerSources, powerSources_),
          either<const TemperatureSensors>(replacements.temperatureSensors,
                                           temperatureSensors_),
          either<const InterfaceAddressSource>(replacements.interfaces,
                                               interfaces_),
          either<const ProxySettingsSource>(replacements.proxySettings,
                                            proxySettings_),
          either<HTTPClient>(replacements.http, http_),
          either<CommandRunner>(replacements.commands, commands_),
          either<TaskCounters>(replacements.taskCounters, taskCounters_),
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
