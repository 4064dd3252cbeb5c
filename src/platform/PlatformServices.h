// The platform operations the readers and services are given: one reference
// per small interface. The Linux adapters fill it for the real machine; tests
// fill it with fakes.
#pragma once

#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/GPUClients.h"
#include "platform/HTTPClient.h"
#include "platform/IOReport.h"
#include "platform/InterfaceAddresses.h"
#include "platform/NetworkInterfaces.h"
#include "platform/PowerSources.h"
#include "platform/ProcessorCounters.h"
#include "platform/ProxySettings.h"
#include "platform/Registry.h"
#include "platform/SMCUserClient.h"
#include "platform/Sysctl.h"
#include "platform/TaskCounters.h"
#include "platform/TemperatureSensors.h"
#include "platform/VMCounters.h"

#include <string>

namespace twk {

struct PlatformServices {
  const WallClock &clock;
  const Registry &registry;
  const ProcessorCounters &processorCounters;
  const Sysctl &sysctl;
  const VMCounters &vmCounters;
  const NetworkInterfaces &networkInterfaces;
  const PowerSources &powerSources;
  const TemperatureSensors &temperatureSensors;
  const InterfaceAddressSource &interfaces;
  const ProxySettingsSource &proxySettings;
  HTTPClient &http;
  CommandRunner &commands;
  TaskCounters &taskCounters;
  // Replaces the public IP-geolocation service's URL when not empty.
  std::string ipServiceURL = {};
  // The performance-state and energy bindings; null: no such library.
  const IOReportBindings *ioReport = nullptr;
  // The management controller's service; null: the machine has none.
  const SMCService *smc = nullptr;
  // The GPU clients' counters; null: none are read.
  const GPUClientSource *gpuClients = nullptr;
};

} // namespace twk
