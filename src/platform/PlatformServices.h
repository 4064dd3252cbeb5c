// The platform operations the readers and services are given: one reference
// per small interface. The Linux adapters fill it for the real machine; tests
// fill it with fakes.
#pragma once

#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/Registry.h"
#include "platform/TaskCounters.h"

namespace twk {

struct PlatformServices {
  const WallClock &clock;
  const Registry &registry;
  CommandRunner &commands;
  const TaskCounters &taskCounters;
};

} // namespace twk
