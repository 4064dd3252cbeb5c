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
#include <optional>
#include <type_traits>

namespace twk {

// A queue whose tasks run one at a time, in the order they were posted.
using SerialQueue = asio::strand<asio::thread_pool::executor_type>;

// `seconds` as a timer duration; negative and NaN give 0 and very large
// values saturate instead of overflowing.
asio::steady_timer::duration timerDuration(double seconds);

class EventLoop {
public:
  explicit EventLoop(std::size_t backgroundThreads = 4);
  ~EventLoop();
  EventLoop(const EventLoop &) = delete;
  EventLoop &operator=(const EventLoop &) = delete;

  // Runs the main loop on the calling thread until stopMain().
  void runMain();
  void stopMain();
  // Stops the main loop and the pool and waits for running background work
  // to finish; queued work is dropped. Idempotent.
  void shutdown();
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
  asio::thread_pool &background() { return pool_; }
  SerialQueue makeSerialQueue();

  // Runs `task` on the main thread once, `seconds` from now on the
  // monotonic clock.
  void afterOnMain(double seconds, std::function<void()> task);

private:
  asio::io_context main_;
  asio::executor_work_guard<asio::io_context::executor_type> mainWork_;
  asio::thread_pool pool_;
  asio::thread_pool utility_{1};
};

// A timer that runs `tick` on `executor` every `intervalSeconds`. Firings
// that fall due while a tick is still running collapse into one, run as soon
// as that tick ends, so work never piles up.
class RepeatingTimer {
public:
  RepeatingTimer(asio::any_io_executor executor, double intervalSeconds,
                 std::function<void()> tick);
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
  asio::post(main_, [job = std::move(job)] { (*job)(); });
  try {
    return result.get();
  } catch (const std::future_error &) {
    // The main loop was torn down with the task still queued.
    return std::nullopt;
  }
}

} // namespace twk
