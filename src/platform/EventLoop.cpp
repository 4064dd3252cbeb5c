#include "platform/EventLoop.h"

#include <atomic>
#include <cmath>

#include <sys/resource.h>
#include <unistd.h>

namespace twk {

asio::steady_timer::duration timerDuration(double seconds) {
  using D = asio::steady_timer::duration;
  // About thirty years: far enough to mean "never" and far from overflow.
  constexpr double kMaxSeconds = 1e9;
  if (!(seconds > 0))
    return D::zero();
  if (seconds > kMaxSeconds)
    seconds = kMaxSeconds;
  return std::chrono::duration_cast<D>(std::chrono::duration<double>(seconds));
}

EventLoop::EventLoop(std::size_t backgroundThreads)
    : mainWork_(asio::make_work_guard(main_)), pool_(backgroundThreads) {}

EventLoop::~EventLoop() { shutdown(); }

void EventLoop::shutdown() {
  mainWork_.reset();
  main_.stop();
  pool_.stop();
  pool_.join();
  utility_.stop();
  utility_.join();
}

void EventLoop::runMain() {
  main_.restart();
  main_.run();
}

void EventLoop::stopMain() { main_.stop(); }

void EventLoop::postToMain(std::function<void()> task) {
  asio::post(main_, std::move(task));
}

void EventLoop::postBackground(std::function<void()> task) {
  asio::post(pool_, std::move(task));
}

void EventLoop::postUtility(std::function<void()> task) {
  asio::post(utility_, [task = std::move(task)] {
    // On Linux a thread's nice value is its own; lowering it once is enough
    // and cannot fail in a way worth reporting.
    thread_local bool lowered = false;
    if (!lowered) {
      lowered = true;
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    }
    task();
  });
}

SerialQueue EventLoop::makeSerialQueue() {
  return asio::make_strand(pool_.get_executor());
}

void EventLoop::afterOnMain(double seconds, std::function<void()> task) {
  auto timer =
      std::make_shared<asio::steady_timer>(main_, timerDuration(seconds));
  timer->async_wait(
      [timer, task = std::move(task)](const asio::error_code &ec) {
        if (!ec)
          task();
      });
}

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
  State(asio::any_io_executor ex, double interval, std::function<void()> fn)
      : timer(ex), interval(timerDuration(interval)), tick(std::move(fn)) {}

  void arm() {
    auto self = weak_from_this();
    timer.async_wait([self](const asio::error_code &ec) {
      auto s = self.lock();
      if (ec || !s || s->cancelled)
        return;
      s->tick();
      if (s->cancelled)
        return;
      // Next deadline one interval after the last; a late tick starts the
      // next one right away, once.
      auto next = s->timer.expiry() + s->interval;
      const auto now = asio::steady_timer::clock_type::now();
      if (next < now)
        next = now;
      s->timer.expires_at(next);
      s->arm();
    });
  }

  asio::steady_timer timer;
  asio::steady_timer::duration interval;
  std::function<void()> tick;
  std::atomic<bool> cancelled{false};
};

RepeatingTimer::RepeatingTimer(asio::any_io_executor executor,
                               double intervalSeconds,
                               std::function<void()> tick)
    : state_(std::make_shared<State>(std::move(executor), intervalSeconds,
                                     std::move(tick))) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::start(bool fireImmediately) {
  state_->timer.expires_after(fireImmediately
                                  ? asio::steady_timer::duration::zero()
                                  : state_->interval);
  state_->arm();
}

void RepeatingTimer::cancel() {
  // Called on the timer's executor; the flag also stops a handler that is
  // already queued.
  state_->cancelled = true;
  state_->timer.cancel();
}

} // namespace twk
