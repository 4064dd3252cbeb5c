// The wall clock as the helper reads it. Readers take a WallClock so tests
// can stand still, jump or go back in time.
#pragma once

#include "support/Time.h"

namespace twk {

class WallClock {
public:
  virtual ~WallClock() = default;
  virtual Time now() const = 0;
};

// The real clock (CLOCK_REALTIME).
class SystemWallClock final : public WallClock {
public:
  Time now() const override;
  // The process-wide instance, for code that has no clock of its own.
  static const SystemWallClock &instance();
};

} // namespace twk
