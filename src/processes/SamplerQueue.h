// The process sampler's tick on a serial queue of the event loop. Kept
// apart from the sampler's own header, which needs no event loop; the
// composition root and tests include this one.
#pragma once

#include "platform/EventLoop.h"
#include "processes/ProcessReader.h"

namespace twk {

// Each tick the scheduler starts is a repeating timer on `queue` whose first
// firing comes at once; a tick that throws is reported to standard error and
// the timer keeps firing.
TickScheduler tickOn(SerialQueue queue);

} // namespace twk
