// Helpers for tests of real HTTP requests: a recorder of completions that a
// test can wait on, and a client wrapper that records each completion after
// the wrapped one has run.
#pragma once

#include "platform/HTTPClient.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace twk::testing {

class CompletionRecorder {
public:
  struct Entry {
    HTTPOutcome outcome;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
  };

  HTTPCompletion completion() {
    return [this](HTTPOutcome outcome) { record(std::move(outcome)); };
  }

  void record(HTTPOutcome outcome) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(outcome), std::this_thread::get_id(),
                             std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  // True once `n` completions have been recorded, false after `limit`.
  bool waitFor(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return entries_.size() >= n; });
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

class ObservedHTTPClient final : public HTTPClient {
public:
  ObservedHTTPClient(HTTPClient &inner, CompletionRecorder &recorder)
      : inner_(inner), recorder_(recorder) {}

  void send(HTTPRequest request, HTTPCompletion completion) override {
    CompletionRecorder &recorder = recorder_;
    inner_.send(std::move(request),
                [&recorder, completion = std::move(completion)](HTTPOutcome o) {
                  completion(o);
                  recorder.record(std::move(o));
                });
  }

private:
  HTTPClient &inner_;
  CompletionRecorder &recorder_;
};

} // namespace twk::testing
