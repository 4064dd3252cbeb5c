// The tray item's life: asks the helper for a snapshot once per update
// interval on request threads of its own, turns each answer into what the
// item shows, and publishes it on the bus; while the helper cannot be
// reached the item stays, says so, and retries with a growing delay.
#pragma once

#include "client/HelperClient.h"
#include "platform/UniqueFd.h"
#include "tray/StatusNotifierItem.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace twk {

struct TrayOptions {
  std::chrono::milliseconds interval{1000};
  // An answer later than this counts as none: the item says the helper is
  // not answering until one comes. The client ends each request within its
  // own 2 s deadline; this catches a request that is stuck all the same.
  std::chrono::milliseconds requestDeadline{2500};
  // Retries after a failure wait one interval, then twice as long each
  // time, up to this.
  std::chrono::milliseconds maxRetryDelay{8000};
  std::int64_t topProcessCount = 5;
  // The language of the item's own words.
  AppLanguage language = AppLanguage::english;
  // SIGTERM and SIGINT end the loop (they must be blocked in every thread).
  bool handleSignals = false;
};

struct TrayDependencies {
  // One GET of the helper; called on the request thread.
  std::function<FetchResult(std::string_view path)> request;
  // The status line and the popover of a snapshot; called on the loop.
  std::function<TrayTexts(const SnapshotDocument &)> texts;
  // Hands the diagnostics report to the user (clipboard, else a file) and
  // says how, for the menu; called on the request thread.
  std::function<std::string(const std::string &report)> deliverDiagnostics;
  // Opens the dashboard; called on the loop.
  std::function<void()> openDashboard;
};

class TrayService {
public:
  TrayService(sd_bus *bus, TrayDependencies dependencies, TrayOptions options);
  ~TrayService();
  TrayService(const TrayService &) = delete;
  TrayService &operator=(const TrayService &) = delete;

  // Exports the item and runs until "Quit", stop() or a handled signal.
  // 0; 0 at once, with `error` saying so, when another tray item runs on
  // the bus; 1 with `error` set when the item cannot be exported or the bus
  // goes away.
  int run(std::string &error);
  // Ends run() from any thread.
  void stop();

  // Called on the loop after each answer (or missed deadline) is shown.
  std::function<void(const TrayState &)> onUpdate;

private:
  enum class Job { snapshot, dashboardProbe, diagnostics };
  struct Answer {
    Job job;
    FetchResult result;
    std::string note; // diagnostics: how the report was handed over
  };

  // Lane 0 asks for snapshots and the dashboard; lane 1 fetches and hands
  // over diagnostics, which may take seconds and must not hold up updates.
  static constexpr int kLanes = 2;
  static int laneOf(Job job) { return job == Job::diagnostics ? 1 : 0; }
  void requestLoop(int lane);
  void post(Job job);
  void wake();
  static int onWake(sd_event_source *, int fd, std::uint32_t, void *self);
  static int onTimer(sd_event_source *, std::uint64_t, void *self);
  static int onDeadline(sd_event_source *, std::uint64_t, void *self);
  void handle(Answer answer);
  void handleSnapshot(const FetchResult &result);
  void show(const TrayState &state);
  void schedule(sd_event_source *source, std::chrono::milliseconds delay);
  void refreshMenu();
  void clicked(int id);

  sd_bus *bus_;
  TrayDependencies deps_;
  TrayOptions options_;
  sd_event *event_ = nullptr;
  sd_event_source *wakeSource_ = nullptr;
  sd_event_source *timer_ = nullptr;
  sd_event_source *deadline_ = nullptr;
  sd_event_source *signals_[2] = {nullptr, nullptr};
  UniqueFd wakeFd_;
  StatusNotifierItem item_;

  // Loop state.
  std::optional<SnapshotDocument> latest_;
  bool snapshotInFlight_ = false;
  int failures_ = 0;
  bool dashboard_ = false;
  bool diagnosticsInFlight_ = false;
  std::string note_;

  // Shared with the request thread.
  std::mutex mutex_;
  std::condition_variable jobsChanged_;
  std::deque<Job> jobs_[kLanes];
  std::deque<Answer> answers_;
  bool stopping_ = false;
  std::atomic<bool> stopRequested_{false};
  std::thread requests_[kLanes];
};

} // namespace twk
