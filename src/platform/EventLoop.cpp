#include "platform/EventLoop.h"

#include "platform/TaskGuard.h"

#include <atomic>
#include <cmath>
#include <thread>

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

EventLoop::EventLoop(std::size_t backgroundThreads, Log *failureLog)
    : failureLog_(failureLog), mainWork_(asio::make_work_guard(main_)),
      pool_(backgroundThreads) {}

EventLoop::~EventLoop() { shutdown(); }

void EventLoop::close() {
  {
    std::lock_guard lock(closeLock_);
    if (closed_)
      return;
    closed_ = true;
  }
  mainWork_.reset();
  main_.stop();
  pool_.stop();
  utility_.stop();
}

void EventLoop::shutdown() { shutdownWithin(std::chrono::milliseconds::max()); }

bool EventLoop::shutdownWithin(std::chrono::milliseconds limit) {
  close();
  std::shared_future<void> joined;
  {
    // One thread joins the pools, however many wait for them.
    std::lock_guard lock(closeLock_);
    if (!poolJoined_.valid()) {
      auto promise = std::make_shared<std::promise<void>>();
      poolJoined_ = promise->get_future().share();
      std::thread([this, promise] {
        pool_.join();
        utility_.join();
        promise->set_value();
      }).detach();
    }
    joined = poolJoined_;
  }
  if (limit == std::chrono::milliseconds::max())
    joined.wait();
  else if (joined.wait_for(limit) != std::future_status::ready)
    return false;
  // Only now, with no background task left to touch the main loop's
  // timers: drop the queued main-thread tasks, so a thread waiting for one
  // of them learns that it will never run.
  main_.shutdown();
  return true;
}

void EventLoop::runMain() {
  main_.restart();
  for (;;) {
    // A task that throws leaves run() early; report it and run on.
    try {
      main_.run();
      return;
    } catch (...) {
      reportTaskFailure(failureLog_, "[TWKHelper] main-thread task",
                        std::current_exception());
    }
  }
}

void EventLoop::stopMain() { main_.stop(); }

void EventLoop::postToMain(std::function<void()> task) {
  asio::post(main_, std::move(task));
}

void EventLoop::postBackground(std::function<void()> task) {
  // The pool's threads end the process on an escaping exception.
  asio::post(pool_, [log = failureLog_, task = std::move(task)] {
    runContained(log, "[TWKHelper] background task", task);
  });
}

void EventLoop::postUtility(std::function<void()> task) {
  asio::post(utility_, [log = failureLog_, task = std::move(task)] {
    // On Linux a thread's nice value is its own; lowering it once is enough
    // and cannot fail in a way worth reporting.
    thread_local bool lowered = false;
    if (!lowered) {
      lowered = true;
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    }
    runContained(log, "[TWKHelper] utility task", task);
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
  State(asio::any_io_executor ex, double interval, std::function<void()> fn,
        Log *log, std::string what)
      : timer(ex), interval(timerDuration(interval)), tick(std::move(fn)),
        log(log), what(std::move(what)) {}

  void arm() {
    auto self = weak_from_this();
    timer.async_wait([self](const asio::error_code &ec) {
      auto s = self.lock();
      if (ec || !s || s->cancelled)
        return;
      runContained(s->log, s->what, s->tick);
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
  Log *const log;
  const std::string what;
  std::atomic<bool> cancelled{false};
};

RepeatingTimer::RepeatingTimer(asio::any_io_executor executor,
                               double intervalSeconds,
                               std::function<void()> tick, Log *failureLog,
                               std::string what)
    : state_(std::make_shared<State>(std::move(executor), intervalSeconds,
                                     std::move(tick), failureLog,
                                     std::move(what))) {}

RepeatingTimer::~RepeatingTimer() {
  // A destructor must not throw: cancelling can fail.
  runContained(state_->log, state_->what + " cancel", [this] { cancel(); });
}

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
