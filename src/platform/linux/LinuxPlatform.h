// Owns every Linux adapter, reading the machine under the configured roots.
#pragma once

#include "platform/PlatformServices.h"
#include "platform/linux/CurlHTTPClient.h"
#include "platform/linux/InterfaceNaming.h"
#include "platform/linux/LinuxCommandRunner.h"
#include "platform/linux/LinuxInterfaceAddresses.h"
#include "platform/linux/LinuxNetworkInterfaces.h"
#include "platform/linux/LinuxPowerSources.h"
#include "platform/linux/LinuxProcessorCounters.h"
#include "platform/linux/LinuxProxySettings.h"
#include "platform/linux/LinuxRegistry.h"
#include "platform/linux/LinuxSysctl.h"
#include "platform/linux/LinuxTaskCounters.h"
#include "platform/linux/LinuxTemperatureSensors.h"
#include "platform/linux/LinuxVMCounters.h"
#include "platform/linux/SystemRoots.h"

namespace twk {

class LinuxPlatform {
public:
  explicit LinuxPlatform(SystemRoots roots = SystemRoots::fromEnvironment());

  const PlatformServices &services() const { return services_; }
  const SystemRoots &roots() const { return roots_; }

private:
  SystemRoots roots_;
  // Shared by the throughput counters and the address list.
  InterfaceNaming interfaceNaming_;
  LinuxRegistry registry_;
  LinuxProcessorCounters processorCounters_;
  LinuxSysctl sysctl_;
  LinuxVMCounters vmCounters_;
  LinuxNetworkInterfaces networkInterfaces_;
  LinuxPowerSources powerSources_;
  LinuxTemperatureSensors temperatureSensors_;
  LinuxInterfaceAddresses interfaces_;
  LinuxProxySettings proxySettings_;
  CurlHTTPClient http_;
  LinuxCommandRunner commands_;
  LinuxTaskCounters taskCounters_;
  PlatformServices services_;
};

} // namespace twk
