// The platform operations the readers and services are given: one reference
// per small interface. The Linux adapters fill it for the real machine; tests
// fill it with fakes.
#pragma once

#include "platform/Clock.h"
#include "platform/NetworkInterfaces.h"
#include "platform/ProcessorCounters.h"
#include "platform/Registry.h"
#include "platform/Sysctl.h"
#include "platform/VMCounters.h"

namespace twk {

struct PlatformServices {
  const WallClock &clock;
  const Registry &registry;
  const ProcessorCounters &processorCounters;
  const Sysctl &sysctl;
  const VMCounters &vmCounters;
  const NetworkInterfaces &networkInterfaces;
};

} // namespace twk
