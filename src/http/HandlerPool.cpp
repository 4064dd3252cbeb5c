#include "http/HandlerPool.h"

#include "platform/TaskGuard.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace twk {

// Shared by the pool and its threads, so a thread still running a job when
// the pool goes away keeps what it needs. The threads are detached.
struct HandlerPool::State {
  State(std::size_t max, std::chrono::milliseconds idle)
      : maxThreads(max == 0 ? 1 : max), idleTimeout(idle) {}

  static void work(std::shared_ptr<State> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      if (self->jobs.empty()) {
        ++self->idle;
        const bool woken = self->wake.wait_for(lock, self->idleTimeout, [&] {
          return !self->jobs.empty() || self->stopping;
        });
        --self->idle;
        if (!woken || self->jobs.empty()) {
          --self->threads;
          return;
        }
      }
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      // Jobs contain their own failures; this only keeps a stray one from
      // ending the process.
      runContained(nullptr, "[TWKHelper] handler job", job);
      // The job's captures go before the lock is taken again.
      job = nullptr;
      lock.lock();
    }
  }

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  const std::size_t maxThreads;
  const std::chrono::milliseconds idleTimeout;
};

HandlerPool::HandlerPool(std::size_t maxThreads,
                         std::chrono::milliseconds idleTimeout)
    : state_(std::make_shared<State>(maxThreads, idleTimeout)) {}

HandlerPool::~HandlerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
  }
  state_->wake.notify_all();
}

void HandlerPool::post(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping)
    return;
  state_->jobs.push_back(std::move(job));
  // Every waiting thread takes one queued job; start another thread only
  // when the queue holds more jobs than there are threads waiting.
  if (state_->jobs.size() > state_->idle &&
      state_->threads < state_->maxThreads) {
    try {
      std::thread(State::work, state_).detach();
      ++state_->threads;
    } catch (const std::system_error &) {
      // Out of threads: the job waits for a busy thread, or, with none
      // alive, cannot run at all.
      if (state_->threads == 0) {
        auto unrunnable = std::move(state_->jobs.back());
        state_->jobs.pop_back();
        lock.unlock();
        return;
      }
    }
  }
  lock.unlock();
  state_->wake.notify_one();
}

std::size_t HandlerPool::threadCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

} // namespace twk
