// A value read from the machine, handed out again to readers that ask for
// it shortly afterwards: a sampling pass asks several adapters for what one
// file or one directory walk holds, and reads it once that way. A value
// older than the reuse time is read afresh, so passes (a second or more
// apart) always see the machine as it is.
#pragma once

#include "platform/SteadyClock.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace twk {

// Longer than a pass takes, much shorter than the time between passes.
inline constexpr std::chrono::milliseconds kPassReuse{250};

template <class T> class RecentRead {
public:
  explicit RecentRead(std::chrono::milliseconds reuseFor = kPassReuse,
                      SteadyClock clock = std::chrono::steady_clock::now)
      : reuseFor_(reuseFor), clock_(std::move(clock)) {}

  // The value `read()` gave less than the reuse time ago, or a fresh one.
  template <class Read> T get(Read &&read) const {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (!value_ || now - readAt_ >= reuseFor_) {
      value_.emplace(read());
      readAt_ = now;
    }
    return *value_;
  }

private:
  std::chrono::milliseconds reuseFor_;
  SteadyClock clock_;
  mutable std::mutex mutex_;
  mutable std::optional<T> value_;
  mutable std::chrono::steady_clock::time_point readAt_{};
};

} // namespace twk
