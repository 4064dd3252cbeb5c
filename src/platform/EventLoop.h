// The helper's queues: the main loop (run by the main thread), a pool of
// background threads, serial queues with a thread each, one-shot delayed
// tasks, repeating timers and alarms. The machinery underneath stays in
// EventLoop.cpp, so includers see only these types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace twk {

class Log;

// A queue whose tasks and timers run one at a time, in order, with its own
// notion of now (tests drive one by hand). Every operation may be called
// from any thread.
class TaskQueue {
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimerId = std::uint64_t;

  virtual ~TaskQueue() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual TimePoint now() const = 0;
  // Runs `task` on the queue at `when` (at once when it has passed), unless
  // cancelled first.
  virtual TimerId postAt(TimePoint when, std::function<void()> task) = 0;
  // The task of `id` will not start; one already running finishes.
  virtual void cancel(TimerId id) = 0;
};

// A serial queue owned jointly by its users; the loop that made it stops
// its thread at shutdown, after which posted tasks are dropped.
using SerialQueue = std::shared_ptr<TaskQueue>;

// Rings once, on the thread that owns it, when the time it was set for
// comes. Setting and silencing it from another thread never wakes the
// ringing thread, so a thread may guard its own work with an alarm at no
// cost while the work ends in time. Any thread.
class Alarm {
public:
  virtual ~Alarm() = default;
  virtual void ringAfter(double seconds) = 0;
  virtual void silence() = 0;
};

// Makes an alarm that runs `onRing` when it rings.
using AlarmFactory =
    std::function<std::unique_ptr<Alarm>(std::function<void()> onRing)>;

// `seconds` as a timer duration; negative and NaN give 0 and very large
// values saturate instead of overflowing.
std::chrono::steady_clock::duration timerDuration(double seconds);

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
  // Stops the main loop, the pool and the serial queues and waits for
  // running work to finish; queued work is dropped, and runOnMainAndWait()
  // callers, waiting or still to come, get nothing. Idempotent.
  void shutdown();
  // The same, waiting at most `limit` for work that is still running;
  // false when some of it did not finish (a task stuck in the kernel). The
  // loop must then not be destroyed: the process should end.
  bool shutdownWithin(std::chrono::milliseconds limit);

  // The main loop as a queue: tasks and timers on the main thread.
  TaskQueue &mainQueue();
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
  // A queue with a thread of its own: its timers fire on the thread that
  // runs their tasks, so a firing costs that one thread one wake-up.
  SerialQueue makeSerialQueue();

  // Runs `task` on the main thread once, `seconds` from now on the
  // monotonic clock.
  void afterOnMain(double seconds, std::function<void()> task);
  // An alarm that rings on the main thread.
  std::unique_ptr<Alarm> makeMainAlarm(std::function<void()> onRing);
  // Runs `handler` on the main thread when one of `signals` arrives, every
  // time.
  void onSignals(std::vector<int> signals, std::function<void(int)> handler);

  Log *failureLog() const;

private:
  struct Impl;
  // Queues `task` on the main loop unless the loop is closed; false when
  // it is.
  bool postToMainUnlessClosed(std::function<void()> task);

  std::unique_ptr<Impl> impl_;
};

// A timer that runs `tick` on `queue` every `intervalSeconds`. Firings
// that fall due while a tick is still running collapse into one, run as soon
// as that tick ends, so work never piles up.
class RepeatingTimer {
public:
  // A tick that throws is reported to `failureLog` as `what` (to
  // standard error when none) and the timer keeps firing. `queue` must
  // outlive the timer.
  RepeatingTimer(TaskQueue &queue, double intervalSeconds,
                 std::function<void()> tick, Log *failureLog = nullptr,
                 std::string what = "[TWKHelper] timer tick");
  // The same on a serial queue, which the timer keeps alive.
  RepeatingTimer(SerialQueue queue, double intervalSeconds,
                 std::function<void()> tick, Log *failureLog = nullptr,
                 std::string what = "[TWKHelper] timer tick");
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer &) = delete;
  RepeatingTimer &operator=(const RepeatingTimer &) = delete;

  // The first firing comes at once, or one interval from now.
  void start(bool fireImmediately);
  // No tick starts after this returns; one running finishes. Any thread.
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
  if (!postToMainUnlessClosed([job = std::move(job)] { (*job)(); }))
    return std::nullopt;
  try {
    return result.get();
  } catch (const std::future_error &) {
    // The main loop was torn down with the task still queued.
    return std::nullopt;
  }
}

} // namespace twk
