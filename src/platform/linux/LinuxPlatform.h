// Owns every Linux adapter, reading the machine under the configured roots.
#pragma once

#include "platform/PlatformServices.h"
#include "platform/linux/SystemRoots.h"
#include "platform/linux/devices/LinuxDRMClients.h"
#include "platform/linux/devices/LinuxPowerSources.h"
#include "platform/linux/devices/LinuxRegistry.h"
#include "platform/linux/devices/LinuxTemperatureSensors.h"
#include "platform/linux/devices/NVMLLibrary.h"
#include "platform/linux/network/InterfaceNaming.h"
#include "platform/linux/network/LinuxInterfaceAddresses.h"
#include "platform/linux/network/LinuxNetworkInterfaces.h"
#include "platform/linux/network/LinuxProxySettings.h"
#include "platform/linux/network/ProcessHTTPClient.h"
#include "platform/linux/power/LinuxIOReport.h"
#include "platform/linux/power/LinuxSMCClient.h"
#include "platform/linux/processes/LinuxCommandRunner.h"
#include "platform/linux/processes/LinuxTaskCounters.h"
#include "platform/linux/procfs/LinuxProcessorCounters.h"
#include "platform/linux/procfs/LinuxSysctl.h"
#include "platform/linux/procfs/LinuxVMCounters.h"

#include <functional>

namespace twk {

class LinuxPlatform {
public:
  // Parts that take the place of the Linux adapter of the same name; a null
  // one keeps the adapter. A replaced clock also times the adapters'
  // energy and power averages, so a test moving it decides every rate.
  struct Replacements {
    const WallClock *clock = nullptr;
    const Registry *registry = nullptr;
    const ProcessorCounters *processorCounters = nullptr;
    const Sysctl *sysctl = nullptr;
    const VMCounters *vmCounters = nullptr;
    const NetworkInterfaces *networkInterfaces = nullptr;
    const PowerSources *powerSources = nullptr;
    const TemperatureSensors *temperatureSensors = nullptr;
    const InterfaceAddressSource *interfaces = nullptr;
    const ProxySettingsSource *proxySettings = nullptr;
    HTTPClient *http = nullptr;
    CommandRunner *commands = nullptr;
    TaskCounters *taskCounters = nullptr;
    // The NVIDIA management library to open in place of TWK_NVML_LIBRARY's
    // or its soname.
    const char *nvmlLibrary = nullptr;
  };

  explicit LinuxPlatform(SystemRoots roots = SystemRoots::fromEnvironment());
  LinuxPlatform(SystemRoots roots, Replacements replacements);

  const PlatformServices &services() const { return services_; }
  const SystemRoots &roots() const { return roots_; }

private:
  SystemRoots roots_;
  const WallClock &clock_;
  // Seconds of `clock_` when it was replaced; empty: the steady clock.
  std::function<double()> monotonic_;
  // Shared by the throughput counters and the address list.
  InterfaceNaming interfaceNaming_;
  // Read by the power sources and the battery's registry entry.
  PowerSupplyWalk powerSupplies_;
  // The NVIDIA library (TWK_NVML_LIBRARY, else its soname), opened on first
  // use; the DRM descriptors the socket listing's walk finds, and their
  // clients' counters.
  NVMLLibrary nvml_;
  DRMDescriptorTable drmDescriptors_;
  LinuxDRMClients drmClients_{roots_, drmDescriptors_, &nvml_};
  LinuxRegistry registry_;
  LinuxProcessorCounters processorCounters_;
  LinuxSysctl sysctl_;
  LinuxVMCounters vmCounters_;
  LinuxNetworkInterfaces networkInterfaces_;
  LinuxPowerSources powerSources_;
  LinuxTemperatureSensors temperatureSensors_;
  LinuxInterfaceAddresses interfaces_;
  LinuxProxySettings proxySettings_;
  ProcessHTTPClient http_;
  LinuxCommandRunner commands_;
  LinuxTaskCounters taskCounters_;
  LinuxIOReport ioReport_{roots_, monotonic_};
  // The zones are listed once, by the performance-state provider.
  LinuxSMCService smc_{roots_, monotonic_,
                       [this] { return ioReport_.powercapZones(); }};
  PlatformServices services_;
};

} // namespace twk
