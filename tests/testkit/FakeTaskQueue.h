// A task queue whose time moves only when the test says so: tasks run when
// the test asks, timers fire in time order as time is advanced, and its
// alarms ring the moment time passes them, even in the middle of a task (as
// an alarm on another thread would). Nothing sleeps.
#pragma once

#include "platform/EventLoop.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace twk::testing {

class FakeTaskQueue final : public TaskQueue {
public:
  FakeTaskQueue() : now_(TimePoint{} + std::chrono::hours(1)) {}

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  TimerId postAt(TimePoint when, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    timers_.emplace(std::pair{when, ++lastId_}, std::move(task));
    return lastId_;
  }
  void cancel(TimerId id) override {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_,
                  [id](const auto &t) { return t.first.second == id; });
  }

  // Runs the posted tasks, and those they post, in order.
  void runReady() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
          return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Moves time on by `d`, firing each timer at its time, in order, with the
  // ready tasks run before and after each.
  void advance(std::chrono::steady_clock::duration d) {
    const TimePoint end = now() + d;
    runReady();
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (timers_.empty() || timers_.begin()->first.first > end)
          break;
        auto first = timers_.begin();
        now_ = std::max(now_, first->first.first);
        task = std::move(first->second);
        timers_.erase(first);
      }
      ringDueAlarms();
      task();
      runReady();
    }
    {
      std::lock_guard lock(mutex_);
      now_ = std::max(now_, end);
    }
    ringDueAlarms();
  }
  void advance(double seconds) { advance(timerDuration(seconds)); }

  // Time passing inside a task that takes `d`: nothing runs but the alarms.
  void elapse(std::chrono::steady_clock::duration d) {
    {
      std::lock_guard lock(mutex_);
      now_ += d;
    }
    ringDueAlarms();
  }

  std::size_t pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }

  // Alarms that ring on this queue's time.
  AlarmFactory alarms() {
    return [this](std::function<void()> onRing) -> std::unique_ptr<Alarm> {
      return std::make_unique<FakeAlarm>(*this, std::move(onRing));
    };
  }

private:
  class FakeAlarm final : public Alarm {
  public:
    FakeAlarm(FakeTaskQueue &queue, std::function<void()> ring)
        : queue_(queue), ring_(std::move(ring)) {
      std::lock_guard lock(queue_.mutex_);
      queue_.alarms_.push_back(this);
    }
    ~FakeAlarm() override {
      std::lock_guard lock(queue_.mutex_);
      std::erase(queue_.alarms_, this);
    }
    void ringAfter(double seconds) override {
      std::lock_guard lock(queue_.mutex_);
      due_ = queue_.now_ + timerDuration(seconds);
    }
    void silence() override {
      std::lock_guard lock(queue_.mutex_);
      due_.reset();
    }

  private:
    friend class FakeTaskQueue;
    FakeTaskQueue &queue_;
    std::function<void()> ring_;
    std::optional<TimePoint> due_;
  };

  void ringDueAlarms() {
    std::vector<std::function<void()>> ringing;
    {
      std::lock_guard lock(mutex_);
      for (FakeAlarm *alarm : alarms_) {
        if (alarm->due_ && *alarm->due_ <= now_) {
          alarm->due_.reset();
          ringing.push_back(alarm->ring_);
        }
      }
    }
    for (auto &ring : ringing)
      ring();
  }

  mutable std::mutex mutex_;
  TimePoint now_;
  std::deque<std::function<void()>> tasks_;
  // By time, then by the order they were set.
  std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
  TimerId lastId_ = 0;
  std::vector<FakeAlarm *> alarms_;
};

} // namespace twk::testing
