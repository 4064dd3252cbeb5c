// The threads that run route handlers, away from the server's I/O thread.
// Handlers may block (for the main thread, for an upload), so the pool grows
// a thread whenever every thread is busy, up to a bound; past the bound jobs
// wait their turn. Threads left idle for a while end. The pool owns its
// threads: each one is joined before the pool is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace twk {

class HandlerPool {
public:
  HandlerPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout);
  // Drops queued jobs and waits for the running ones to finish, so nothing
  // a job reaches may go before the pool. Whatever a running job waits for
  // must therefore end first (the owner stops what its handlers block on).
  ~HandlerPool();
  HandlerPool(const HandlerPool &) = delete;
  HandlerPool &operator=(const HandlerPool &) = delete;

  // Runs `job` on a pool thread. A job that can never run (no thread could
  // be started, or the pool is stopping) is destroyed unrun.
  void post(std::function<void()> job);

  // Threads alive now, busy or idle.
  std::size_t threadCount() const;

private:
  using Threads = std::list<std::thread>;
  void work(Threads::iterator self);
  // Joins the threads that have ended by themselves.
  void joinEnded();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  // Alive; and those that ended after an idle spell, to be joined.
  Threads threads_;
  std::vector<std::thread> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t maxThreads_;
  const std::chrono::milliseconds idleTimeout_;
};

} // namespace twk
