// What the HTTP clients' callers and their worker thread share: requests
// accepted up to a bound of requests in flight, requests refused beyond it,
// and the word to stop. Callers offer; the worker takes everything offered
// so far in one go and releases a slot as each accepted request completes.
#pragma once

#include "platform/HTTPClient.h"
#include "platform/TaskGuard.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace twk {

template <class T> class RequestIntake {
public:
  explicit RequestIntake(std::size_t bound) : bound_(bound) {}

  // Accepted when fewer than the bound are in flight and `refuse` is false;
  // refused otherwise. Either way the worker finds it at its next take().
  void offer(T item, bool refuse = false) {
    std::lock_guard lock(mutex_);
    if (refuse || accepted_ >= bound_) {
      refused_.push_back(std::move(item));
    } else {
      ++accepted_;
      incoming_.push_back(std::move(item));
    }
    changed_.notify_all();
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

  struct Taken {
    std::deque<T> accepted;
    std::deque<T> refused;
    bool stopping = false;
  };
  Taken take() {
    Taken t;
    std::lock_guard lock(mutex_);
    t.accepted.swap(incoming_);
    t.refused.swap(refused_);
    t.stopping = stopping_;
    return t;
  }

  // Sleeps until there is something to take or the word to stop.
  void waitForWork() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] {
      return stopping_ || !incoming_.empty() || !refused_.empty();
    });
  }

  // One accepted request has completed.
  void release() {
    std::lock_guard lock(mutex_);
    --accepted_;
  }

  std::size_t inFlight() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

private:
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> incoming_;
  std::deque<T> refused_;
  std::size_t accepted_ = 0;
  bool stopping_ = false;
};

// The worker thread: runs `run` until it returns; a throw is reported and
// `run` starts over.
template <class F> std::thread startClientWorker(F run) {
  return std::thread([run] {
    while (!runContained(nullptr, "[TWKHelper] HTTP client worker", run)) {
    }
  });
}

// Runs a request's completion on the worker; one that throws is reported
// and the worker goes on.
inline void runCompletion(HTTPCompletion &completion, HTTPOutcome outcome) {
  if (completion)
    runContained(nullptr, "[TWKHelper] HTTP completion",
                 [&] { completion(std::move(outcome)); });
}

} // namespace twk
