#include "processes/SamplerQueue.h"

#include <memory>
#include <utility>

namespace twk {
namespace {

class TimerTick final : public RepeatingTick {
public:
  TimerTick(SerialQueue queue, double intervalSeconds,
            std::function<void()> tick)
      : timer_(std::move(queue), intervalSeconds, std::move(tick), nullptr,
               "[TWKHelper] process sampler tick") {
    timer_.start(/*fireImmediately=*/true);
  }

private:
  RepeatingTimer timer_;
};

} // namespace

TickScheduler tickOn(SerialQueue queue) {
  return [queue = std::move(queue)](
             double intervalSeconds,
             std::function<void()> tick) -> std::unique_ptr<RepeatingTick> {
    return std::make_unique<TimerTick>(queue, intervalSeconds, std::move(tick));
  };
}

} // namespace twk
