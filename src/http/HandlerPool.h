// The threads that run route handlers, away from the server's I/O thread.
// Handlers may block (for the main thread, for an upload), so the pool grows
// a thread whenever every thread is busy, up to a bound; past the bound jobs
// wait their turn. Threads left idle for a while end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace twk {

class HandlerPool {
public:
  HandlerPool(std::size_t maxThreads, std::chrono::milliseconds idleTimeout);
  // Drops queued jobs. Running jobs finish on their own threads, which never
  // hold the pool's owner up.
  ~HandlerPool();
  HandlerPool(const HandlerPool &) = delete;
  HandlerPool &operator=(const HandlerPool &) = delete;

  // Runs `job` on a pool thread. A job that can never run (no thread could
  // be started, or the pool is stopping) is destroyed unrun.
  void post(std::function<void()> job);

  // Threads alive now, busy or idle.
  std::size_t threadCount() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

} // namespace twk
