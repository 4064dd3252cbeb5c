#include "platform/EventLoop.h"

#include "platform/TaskGuard.h"

#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace twk {

std::chrono::steady_clock::duration timerDuration(double seconds) {
  using D = std::chrono::steady_clock::duration;
  // About thirty years: far enough to mean "never" and far from overflow.
  constexpr double kMaxSeconds = 1e9;
  if (!(seconds > 0))
    return D::zero();
  if (seconds > kMaxSeconds)
    seconds = kMaxSeconds;
  return std::chrono::duration_cast<D>(std::chrono::duration<double>(seconds));
}

namespace {

// A serial queue with a thread of its own. The thread sleeps until the
// next task or the earliest timer, so each firing wakes it once and nothing
// else; a timer set from another thread wakes it only when it falls due
// before the time the thread already sleeps until.
class WorkerQueue final : public TaskQueue {
public:
  explicit WorkerQueue(Log *log) : log_(log) {}
  ~WorkerQueue() override {
    stop();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // the last owner let go in one of its own tasks
      else
        thread_.join();
    }
  }

  void begin() {
    thread_ = std::thread([this] { run(); });
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return;
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  TimerId postAt(TimePoint when, std::function<void()> task) override {
    bool sooner = false;
    TimerId id = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_)
        return 0;
      id = ++lastId_;
      byId_[id] = timers_.emplace(when, Timer{id, std::move(task)});
      sooner = sleeping_ && when < sleepsUntil_;
    }
    if (sooner)
      wake_.notify_one();
    return id;
  }

  void cancel(TimerId id) override {
    std::function<void()> dropped;
    std::lock_guard lock(mutex_);
    const auto it = byId_.find(id);
    if (it == byId_.end())
      return;
    // Not woken: at worst the thread wakes once at the cancelled time and
    // sleeps on.
    dropped = std::move(it->second->second.task);
    timers_.erase(it->second);
    byId_.erase(it);
  }

  // Drops what is queued; the task running now finishes.
  void stop() {
    std::deque<std::function<void()>> tasks;
    std::multimap<TimePoint, Timer> timers;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      tasks.swap(tasks_);
      timers.swap(timers_);
      byId_.clear();
    }
    wake_.notify_all();
  }

  void join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
      thread_.join();
  }

private:
  struct Timer {
    TimerId id;
    std::function<void()> task;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_)
        return;
      std::function<void()> task;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (!timers_.empty() &&
                 timers_.begin()->first <= std::chrono::steady_clock::now()) {
        auto first = timers_.begin();
        task = std::move(first->second.task);
        byId_.erase(first->second.id);
        timers_.erase(first);
      } else {
        sleeping_ = true;
        if (timers_.empty()) {
          sleepsUntil_ = TimePoint::max();
          wake_.wait(lock);
        } else {
          sleepsUntil_ = timers_.begin()->first;
          wake_.wait_until(lock, sleepsUntil_);
        }
        sleeping_ = false;
        continue;
      }
      lock.unlock();
      runContained(log_, "[TWKHelper] serial queue task", task);
      // The task's captures go before the lock is taken again.
      task = nullptr;
      lock.lock();
    }
  }

  Log *const log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<TimePoint, Timer> timers_;
  std::unordered_map<TimerId, std::multimap<TimePoint, Timer>::iterator> byId_;
  TimerId lastId_ = 0;
  bool stopping_ = false;
  bool sleeping_ = false;
  TimePoint sleepsUntil_ = TimePoint::max();
  std::thread thread_;
};

// An io_context whose queued tasks can be dropped before it goes.
struct MainContext : asio::io_context {
  using asio::io_context::shutdown;
};

// The main loop as a queue. Its timers live on the main thread only: set
// and cancelled there directly, from elsewhere through a posted task.
class MainQueue final : public TaskQueue {
public:
  explicit MainQueue(MainContext &context) : context_(context) {}

  void post(std::function<void()> task) override {
    asio::post(context_, std::move(task));
  }

  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  TimerId postAt(TimePoint when, std::function<void()> task) override {
    const TimerId id = ++lastId_;
    asio::dispatch(context_, [this, id, when, task = std::move(task)] {
      auto timer = std::make_unique<asio::steady_timer>(context_, when);
      timer->async_wait(
          [this, id, task = std::move(task)](const asio::error_code &error) {
            timers_.erase(id);
            if (!error)
              task();
          });
      timers_[id] = std::move(timer);
    });
    return id;
  }

  void cancel(TimerId id) override {
    asio::dispatch(context_, [this, id] {
      if (const auto it = timers_.find(id); it != timers_.end())
        it->second->cancel();
    });
  }

  // After the context's shutdown, with no handler left to use them.
  void dropTimers() { timers_.clear(); }

private:
  MainContext &context_;
  std::atomic<TimerId> lastId_{0};
  // Main thread only.
  std::unordered_map<TimerId, std::unique_ptr<asio::steady_timer>> timers_;
};

// An alarm on the main loop: a timer descriptor the main loop watches.
// Setting it is one system call on the caller's thread; only its expiry
// wakes the main thread. The descriptor belongs to the loop, which closes it
// when it goes, after its last handler: an alarm let go only silences it.
class MainAlarm final : public Alarm {
public:
  struct Core {
    Core(MainContext &context, int fd, std::function<void()> ring, Log *log)
        : fd(fd), descriptor(context, fd), ring(std::move(ring)), log(log) {}
    const int fd;
    asio::posix::stream_descriptor descriptor;
    std::function<void()> ring;
    Log *const log;
    std::atomic<bool> released{false};
  };

  MainAlarm(MainContext &context, std::shared_ptr<Core> core)
      : core_(std::move(core)) {
    // The wait begins on the main thread, which owns the descriptor.
    asio::dispatch(context, [core = core_] { wait(core); });
  }

  ~MainAlarm() override {
    silence();
    core_->released = true;
  }

  void ringAfter(double seconds) override {
    const auto d = timerDuration(seconds);
    itimerspec when{};
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    when.it_value.tv_sec = static_cast<time_t>(whole.count());
    when.it_value.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole)
            .count());
    // Zero would disarm it: the shortest wait rings at once instead.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
      when.it_value.tv_nsec = 1;
    ::timerfd_settime(core_->fd, 0, &when, nullptr);
  }

  void silence() override {
    const itimerspec off{};
    ::timerfd_settime(core_->fd, 0, &off, nullptr);
  }

private:
  static void wait(const std::shared_ptr<Core> &core) {
    std::weak_ptr<Core> weak = core;
    core->descriptor.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [weak](const asio::error_code &error) {
          auto self = weak.lock();
          if (error || !self || self->released)
            return;
          std::uint64_t expirations = 0;
          // Silenced since it became readable: nothing to read, no ring.
          if (::read(self->fd, &expirations, sizeof expirations) ==
              static_cast<ssize_t>(sizeof expirations))
            runContained(self->log, "[TWKHelper] alarm", self->ring);
          wait(self);
        });
  }

  std::shared_ptr<Core> core_;
};

// When no timer descriptor can be had: an alarm that never rings.
class SilentAlarm final : public Alarm {
public:
  void ringAfter(double) override {}
  void silence() override {}
};

} // namespace

struct EventLoop::Impl {
  Impl(std::size_t backgroundThreads, Log *log)
      : failureLog(log), mainWork(asio::make_work_guard(main)),
        pool(backgroundThreads), mainQueue(main) {}

  void close() {
    std::vector<std::shared_ptr<WorkerQueue>> stopping;
    {
      std::lock_guard lock(closeLock);
      if (closed)
        return;
      closed = true;
      stopping = workers;
    }
    mainWork.reset();
    main.stop();
    pool.stop();
    utility.stop();
    for (auto &worker : stopping)
      worker->stop();
  }

  Log *const failureLog;
  // Declared first, so it goes last: everything below may hold its handlers.
  MainContext main;
  asio::executor_work_guard<asio::io_context::executor_type> mainWork;
  asio::thread_pool pool;
  asio::thread_pool utility{1};
  MainQueue mainQueue;
  std::vector<std::unique_ptr<asio::signal_set>> signalSets;
  // Every alarm made, closed when the loop goes (under closeLock).
  std::vector<std::shared_ptr<MainAlarm::Core>> alarms;
  // Guards `closed`, `workers` and posting from runOnMainAndWait(), so a
  // task is either queued before the queue is dropped or never queued.
  std::mutex closeLock;
  bool closed = false;
  std::vector<std::shared_ptr<WorkerQueue>> workers;
  // Ready once the pools' and the serial queues' threads have all ended;
  // the thread that joins them is joined in turn when the loop goes.
  std::shared_future<void> joinedAll;
  std::thread joiner;
};

EventLoop::EventLoop(std::size_t backgroundThreads, Log *failureLog)
    : impl_(std::make_unique<Impl>(backgroundThreads, failureLog)) {}

EventLoop::~EventLoop() {
  shutdown();
  if (impl_->joiner.joinable())
    impl_->joiner.join();
  impl_->mainQueue.dropTimers();
  impl_->signalSets.clear();
  impl_->alarms.clear();
}

Log *EventLoop::failureLog() const { return impl_->failureLog; }

void EventLoop::shutdown() { shutdownWithin(std::chrono::milliseconds::max()); }

bool EventLoop::shutdownWithin(std::chrono::milliseconds limit) {
  impl_->close();
  std::shared_future<void> joined;
  {
    // One thread joins the pools, however many wait for them.
    std::lock_guard lock(impl_->closeLock);
    if (!impl_->joinedAll.valid()) {
      auto promise = std::make_shared<std::promise<void>>();
      impl_->joinedAll = promise->get_future().share();
      impl_->joiner =
          std::thread([impl = impl_.get(), workers = impl_->workers, promise] {
            impl->pool.join();
            impl->utility.join();
            for (const auto &worker : workers)
              worker->join();
            promise->set_value();
          });
    }
    joined = impl_->joinedAll;
  }
  if (limit == std::chrono::milliseconds::max())
    joined.wait();
  else if (joined.wait_for(limit) != std::future_status::ready)
    return false;
  // Only now, with no background task left to touch the main loop's
  // timers: drop the queued main-thread tasks, so a thread waiting for one
  // of them learns that it will never run.
  impl_->main.shutdown();
  return true;
}

void EventLoop::runMain() {
  impl_->main.restart();
  for (;;) {
    // A task that throws leaves run() early; report it and run on.
    try {
      impl_->main.run();
      return;
    } catch (...) {
      reportTaskFailure(impl_->failureLog, "[TWKHelper] main-thread task",
                        std::current_exception());
    }
  }
}

void EventLoop::stopMain() { impl_->main.stop(); }

TaskQueue &EventLoop::mainQueue() { return impl_->mainQueue; }

void EventLoop::postToMain(std::function<void()> task) {
  asio::post(impl_->main, std::move(task));
}

bool EventLoop::postToMainUnlessClosed(std::function<void()> task) {
  std::lock_guard lock(impl_->closeLock);
  if (impl_->closed)
    return false;
  asio::post(impl_->main, std::move(task));
  return true;
}

void EventLoop::postBackground(std::function<void()> task) {
  // The pool's threads end the process on an escaping exception.
  asio::post(impl_->pool, [log = impl_->failureLog, task = std::move(task)] {
    runContained(log, "[TWKHelper] background task", task);
  });
}

void EventLoop::postUtility(std::function<void()> task) {
  asio::post(impl_->utility, [log = impl_->failureLog, task = std::move(task)] {
    // On Linux a thread's nice value is its own; lowering it once
    // is enough and cannot fail in a way worth reporting.
    thread_local bool lowered = false;
    if (!lowered) {
      lowered = true;
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    }
    runContained(log, "[TWKHelper] utility task", task);
  });
}

SerialQueue EventLoop::makeSerialQueue() {
  auto worker = std::make_shared<WorkerQueue>(impl_->failureLog);
  std::lock_guard lock(impl_->closeLock);
  if (impl_->closed) {
    worker->stop(); // a queue that drops everything
    return worker;
  }
  worker->begin();
  impl_->workers.push_back(worker);
  return worker;
}

void EventLoop::afterOnMain(double seconds, std::function<void()> task) {
  TaskQueue &main = impl_->mainQueue;
  main.postAt(main.now() + timerDuration(seconds), std::move(task));
}

std::unique_ptr<Alarm> EventLoop::makeMainAlarm(std::function<void()> onRing) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0)
    return std::make_unique<SilentAlarm>();
  auto core = std::make_shared<MainAlarm::Core>(
      impl_->main, fd, std::move(onRing), impl_->failureLog);
  return std::make_unique<MainAlarm>(impl_->main, std::move(core));
}

void EventLoop::onSignals(std::vector<int> signals,
                          std::function<void(int)> handler) {
  auto set = std::make_unique<asio::signal_set>(impl_->main);
  for (const int signal : signals)
    set->add(signal);
  struct Waiter {
    static void wait(asio::signal_set &set,
                     std::shared_ptr<std::function<void(int)>> handler) {
      set.async_wait([&set, handler](const asio::error_code &error, int n) {
        if (error)
          return;
        (*handler)(n);
        wait(set, handler);
      });
    }
  };
  Waiter::wait(*set,
               std::make_shared<std::function<void(int)>>(std::move(handler)));
  impl_->signalSets.push_back(std::move(set));
}

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
  State(TaskQueue &queue, SerialQueue keep, double interval,
        std::function<void()> fn, Log *log, std::string what)
      : queue(queue), keep(std::move(keep)), interval(timerDuration(interval)),
        tick(std::move(fn)), log(log), what(std::move(what)) {}

  void armAt(TaskQueue::TimePoint when) {
    std::lock_guard lock(mutex);
    if (cancelled)
      return;
    due = when;
    pending = queue.postAt(when, [weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->fire();
    });
  }

  void fire() {
    TaskQueue::TimePoint wasDue;
    {
      std::lock_guard lock(mutex);
      if (cancelled)
        return;
      wasDue = due;
    }
    runContained(log, what, tick);
    // Next deadline one interval after the last; a late tick starts the
    // next one right away, once.
    auto next = wasDue + interval;
    const auto now = queue.now();
    if (next < now)
      next = now;
    armAt(next);
  }

  void cancel() {
    TaskQueue::TimerId id = 0;
    {
      std::lock_guard lock(mutex);
      cancelled = true;
      id = pending;
    }
    queue.cancel(id);
  }

  TaskQueue &queue;
  const SerialQueue keep;
  const std::chrono::steady_clock::duration interval;
  std::function<void()> tick;
  Log *const log;
  const std::string what;
  std::mutex mutex;
  bool cancelled = false;
  TaskQueue::TimerId pending = 0;
  TaskQueue::TimePoint due;
};

RepeatingTimer::RepeatingTimer(TaskQueue &queue, double intervalSeconds,
                               std::function<void()> tick, Log *failureLog,
                               std::string what)
    : state_(std::make_shared<State>(queue, nullptr, intervalSeconds,
                                     std::move(tick), failureLog,
                                     std::move(what))) {}

RepeatingTimer::RepeatingTimer(SerialQueue queue, double intervalSeconds,
                               std::function<void()> tick, Log *failureLog,
                               std::string what)
    : state_(std::make_shared<State>(*queue, queue, intervalSeconds,
                                     std::move(tick), failureLog,
                                     std::move(what))) {}

RepeatingTimer::~RepeatingTimer() {
  // A destructor must not throw: cancelling can fail.
  runContained(state_->log, state_->what + " cancel", [this] { cancel(); });
}

void RepeatingTimer::start(bool fireImmediately) {
  const auto now = state_->queue.now();
  state_->armAt(fireImmediately ? now : now + state_->interval);
}

void RepeatingTimer::cancel() { state_->cancel(); }

} // namespace twk
