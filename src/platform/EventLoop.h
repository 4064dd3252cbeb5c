// The helper's queues: the main loop (run by the main thread), a pool of
// background threads, serial queues on that pool, one-shot delayed tasks and
// repeating timers. Everything is standalone Asio underneath.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace twk {

class Log;

// A queue whose tasks run one at a time, in the order they were posted.
using SerialQueue = asio::strand<asio::thread_pool::executor_type>;

// `seconds` as a timer duration; negative and NaN give 0 and very large
// values saturate instead of overflowing.
asio::steady_timer::duration timerDuration(double seconds);

class EventLoop {
public:
  // Tasks that throw are reported to `failureLog` (standard error when
  // none) and the loop goes on.
  explicit EventLoop(std::size_t backgroundThreads = 4,
                     Log *failureLog = nullptr);
  ~EventLoop();
  EventLoop(const EventLoop &) = delete;
  EventLoop &operator=(const EventLoop &) = delete;

  // Runs the main loop on the calling thread until stopMain(). A task that
  // throws is reported and the loop runs on.
  void runMain();
  void stopMain();
  // Stops the main loop and the pool and waits for running background work
  // to finish; queued work is dropped, and runOnMainAndWait() callers,
  // waiting or still to come, get nothing. Idempotent.
  void shutdown();
  // The same, waiting at most `limit` for background work that is still
  // running; false when some of it did not finish (a task stuck in the
  // kernel). The loop must then not be destroyed: the process should end.
  bool shutdownWithin(std::chrono::milliseconds limit);
  asio::io_context &mainContext() { return main_; }
  asio::any_io_executor mainExecutor() { return main_.get_executor(); }

  void postToMain(std::function<void()> task);

  // Runs `task` on the main thread and waits for its result. Nothing when
  // the main loop ends before the task could run.
  template <class F>
  auto runOnMainAndWait(F &&task) -> std::optional<std::invoke_result_t<F>>;

  // Work on the background pool (concurrent).
  void postBackground(std::function<void()> task);
  // Work that may wait for everything else: one thread of lowered
  // scheduling priority, tasks in order.
  void postUtility(std::function<void()> task);
  SerialQueue makeSerialQueue();

  // Runs `task` on the main thread once, `seconds` from now on the
  // monotonic clock.
  void afterOnMain(double seconds, std::function<void()> task);

  Log *failureLog() const { return failureLog_; }

private:
  // An io_context whose queued tasks can be dropped before it goes.
  struct MainContext : asio::io_context {
    using asio::io_context::shutdown;
  };

  void close();

  Log *const failureLog_;
  MainContext main_;
  asio::executor_work_guard<asio::io_context::executor_type> mainWork_;
  asio::thread_pool pool_;
  asio::thread_pool utility_{1};
  // Guards `closed_` and posting from runOnMainAndWait(), so a task is
  // either queued before the queue is dropped or never queued.
  std::mutex closeLock_;
  bool closed_ = false;
  // Ready once the pool's threads have all ended.
  std::shared_future<void> poolJoined_;
};

// A timer that runs `tick` on `executor` every `intervalSeconds`. Firings
// that fall due while a tick is still running collapse into one, run as soon
// as that tick ends, so work never piles up.
class RepeatingTimer {
public:
  // A tick that throws is reported to `failureLog` as `what` (to
  // standard error when none) and the timer keeps firing.
  RepeatingTimer(asio::any_io_executor executor, double intervalSeconds,
                 std::function<void()> tick, Log *failureLog = nullptr,
                 std::string what = "[TWKHelper] timer tick");
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer &) = delete;
  RepeatingTimer &operator=(const RepeatingTimer &) = delete;

  // The first firing comes at once, or one interval from now.
  void start(bool fireImmediately);
  void cancel();

private:
  struct State;
  std::shared_ptr<State> state_;
};

template <class F>
auto EventLoop::runOnMainAndWait(F &&task)
    -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
  std::future<R> result = job->get_future();
  // Only the queued task owns the job, so a task dropped unrun breaks the
  // promise and wakes the waiter.
  {
    std::lock_guard lock(closeLock_);
    if (closed_)
      return std::nullopt;
    asio::post(main_, [job = std::move(job)] { (*job)(); });
  }
  try {
    return result.get();
  } catch (const std::future_error &) {
    // The main loop was torn down with the task still queued.
    return std::nullopt;
  }
}

} // namespace twk
