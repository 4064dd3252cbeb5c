#include "http/HandlerPool.h"

#include "platform/TaskGuard.h"

#include <system_error>

namespace twk {

HandlerPool::HandlerPool(std::size_t maxThreads,
                         std::chrono::milliseconds idleTimeout)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), idleTimeout_(idleTimeout) {
}

HandlerPool::~HandlerPool() {
  std::deque<std::function<void()>> dropped;
  Threads threads;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  // The queued jobs' captures go before the running ones are waited for.
  dropped.clear();
  {
    std::unique_lock lock(mutex_);
    // A thread that is ending moves itself to ended_; none starts now.
    threads.splice(threads.end(), threads_);
    ended.swap(ended_);
  }
  for (auto &thread : threads)
    thread.join();
  for (auto &thread : ended)
    thread.join();
}

void HandlerPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      const bool woken = wake_.wait_for(
          lock, idleTimeout_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken || jobs_.empty()) {
        // Once stopping, the destructor holds every thread's handle.
        if (!stopping_) {
          ended_.push_back(std::move(*self));
          threads_.erase(self);
        }
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // Jobs contain their own failures; this only keeps a stray one from
    // ending the process.
    runContained(nullptr, "[TWKHelper] handler job", job);
    // The job's captures go before the lock is taken again.
    job = nullptr;
    lock.lock();
  }
}

void HandlerPool::joinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (auto &thread : ended)
    thread.join();
}

void HandlerPool::post(std::function<void()> job) {
  joinEnded();
  std::unique_lock lock(mutex_);
  if (stopping_)
    return;
  jobs_.push_back(std::move(job));
  // Every waiting thread takes one queued job; start another thread only
  // when the queue holds more jobs than there are threads waiting.
  if (jobs_.size() > idle_ && threads_.size() < maxThreads_) {
    const auto slot = threads_.emplace(threads_.end());
    try {
      // The thread takes the lock first, so it finds its handle in place.
      *slot = std::thread(&HandlerPool::work, this, slot);
    } catch (const std::system_error &) {
      threads_.erase(slot);
      // Out of threads: the job waits for a busy thread, or, with none
      // alive, cannot run at all.
      if (threads_.empty()) {
        auto unrunnable = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        return;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
}

std::size_t HandlerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

} // namespace twk
