#include "tray/TrayService.h"

#include "platform/TaskGuard.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace twk {
namespace {

TrayService &self(void *p) { return *static_cast<TrayService *>(p); }

std::uint64_t monotonicNow(sd_event *event) {
  std::uint64_t now = 0;
  sd_event_now(event, CLOCK_MONOTONIC, &now);
  return now;
}

} // namespace

TrayService::TrayService(sd_bus *bus, TrayDependencies dependencies,
                         TrayOptions options)
    : bus_(bus), deps_(std::move(dependencies)), options_(options),
      item_(bus, StatusNotifierItem::Handlers{[this](int id) { clicked(id); },
                                              [this] { refreshMenu(); }}) {
  int r = sd_event_new(&event_);
  if (r >= 0)
    r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL);
  // A bus that goes away (the session ended, its daemon died) ends the
  // loop with a failure, instead of leaving an item nobody can see.
  if (r >= 0)
    r = sd_bus_set_exit_on_disconnect(bus_, 1);
  wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (r < 0 || !wakeFd_) {
    sd_bus_detach_event(bus_);
    sd_event_unref(event_);
    throw std::runtime_error("cannot set up the tray's event loop");
  }
  sd_event_add_io(event_, &wakeSource_, wakeFd_.get(), EPOLLIN, onWake, this);
  sd_event_add_time(event_, &timer_, CLOCK_MONOTONIC, 0, 0, onTimer, this);
  sd_event_add_time(event_, &deadline_, CLOCK_MONOTONIC, 0, 0, onDeadline,
                    this);
  sd_event_source_set_enabled(deadline_, SD_EVENT_OFF);
  if (options_.handleSignals) {
    sd_event_add_signal(event_, &signals_[0], SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event_, &signals_[1], SIGINT, nullptr, nullptr);
  }
  for (int lane = 0; lane < kLanes; ++lane)
    requests_[lane] = std::thread([this, lane] { requestLoop(lane); });
}

TrayService::~TrayService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  for (std::thread &t : requests_)
    t.join();
  for (sd_event_source *s :
       {wakeSource_, timer_, deadline_, signals_[0], signals_[1]})
    sd_event_source_unref(s);
  sd_bus_detach_event(bus_);
  sd_event_unref(event_);
}

int TrayService::run(std::string &error) {
  switch (item_.start(error)) {
  case StatusNotifierItem::Start::started:
    break;
  case StatusNotifierItem::Start::alreadyRunning:
    error = "another tray item runs on this session bus; leaving it be";
    return 0;
  case StatusNotifierItem::Start::failed:
    return 1;
  }
  show(presentUnreachable("Waiting for the helper's first answer.",
                          options_.language));
  refreshMenu();
  if (stopRequested_)
    return 0;
  const int exit = sd_event_loop(event_);
  if (exit != 0)
    error = "the session bus went away";
  return exit == 0 ? 0 : 1;
}

void TrayService::stop() {
  stopRequested_ = true;
  wake();
}

void TrayService::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_.get(), &one, sizeof one);
}

void TrayService::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_[laneOf(job)].push_back(job);
  }
  jobsChanged_.notify_all();
}

void TrayService::requestLoop(int lane) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      std::deque<Job> &jobs = jobs_[lane];
      jobsChanged_.wait(lock, [&] { return stopping_ || !jobs.empty(); });
      if (stopping_)
        return;
      job = jobs.front();
      jobs.pop_front();
    }
    Answer answer{job, {}, {}};
    const bool ran = runContained(nullptr, "tray request", [&] {
      switch (job) {
      case Job::snapshot:
        answer.result = deps_.request("/api/snapshot");
        break;
      case Job::dashboardProbe:
        answer.result = deps_.request("/dashboard");
        break;
      case Job::diagnostics:
        answer.result = deps_.request("/api/diagnostics");
        if (answer.result)
          answer.note = deps_.deliverDiagnostics(answer.result.body);
        else
          answer.note = "Diagnostics: " + answer.result.message;
        break;
      }
    });
    if (!ran) {
      answer.result.error = FetchError::unexpectedAnswer;
      answer.result.message = "the request to the helper failed";
    }
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    wake();
  }
}

int TrayService::onWake(sd_event_source *, int fd, std::uint32_t, void *p) {
  TrayService &s = self(p);
  std::uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
  if (s.stopRequested_) {
    sd_event_exit(s.event_, 0);
    return 0;
  }
  std::deque<Answer> answers;
  {
    std::lock_guard lock(s.mutex_);
    answers.swap(s.answers_);
  }
  for (Answer &a : answers)
    runContained(nullptr, "tray update", [&] { s.handle(std::move(a)); });
  return 0;
}

int TrayService::onTimer(sd_event_source *, std::uint64_t, void *p) {
  TrayService &s = self(p);
  if (s.snapshotInFlight_)
    return 0;
  s.snapshotInFlight_ = true;
  s.schedule(s.deadline_, s.options_.requestDeadline);
  s.post(Job::snapshot);
  return 0;
}

int TrayService::onDeadline(sd_event_source *, std::uint64_t, void *p) {
  TrayService &s = self(p);
  if (!s.snapshotInFlight_)
    return 0;
  s.latest_.reset();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(s.options_.requestDeadline.count()) / 1000);
  s.show(presentUnreachable(std::string("The helper did not answer within ") +
                                seconds + " s.",
                            s.options_.language));
  s.refreshMenu();
  return 0;
}

void TrayService::schedule(sd_event_source *source,
                           std::chrono::milliseconds delay) {
  const auto usec = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, delay.count()) * 1000);
  sd_event_source_set_time(source, monotonicNow(event_) + usec);
  sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
}

void TrayService::handle(Answer answer) {
  switch (answer.job) {
  case Job::snapshot:
    snapshotInFlight_ = false;
    sd_event_source_set_enabled(deadline_, SD_EVENT_OFF);
    handleSnapshot(answer.result);
    break;
  case Job::dashboardProbe:
    // Only a definite answer changes what we know: any other failure is
    // the snapshot's to report.
    if (answer.result)
      dashboard_ = true;
    else if (answer.result.error == FetchError::notFound)
      dashboard_ = false;
    refreshMenu();
    break;
  case Job::diagnostics:
    diagnosticsInFlight_ = false;
    note_ = answer.note;
    refreshMenu();
    break;
  }
}

void TrayService::handleSnapshot(const FetchResult &result) {
  const bool wasUp = item_.state().helperUp;
  std::chrono::milliseconds next = options_.interval;
  if (result) {
    ParsedDocument parsed = parseSnapshotDocument(result.body);
    if (parsed.document) {
      failures_ = 0;
      const double load = parsed.document->snapshot.load.value;
      show(presentSnapshot(deps_.texts(*parsed.document), load));
      latest_ = std::move(parsed.document);
    } else if (parsed.error == "engine not started") {
      failures_ = 0;
      show(presentStarting(options_.language));
    } else {
      ++failures_;
      latest_.reset();
      show(presentUnreachable("The helper's answer could not be read: " +
                                  parsed.error,
                              options_.language));
    }
  } else {
    ++failures_;
    latest_.reset();
    show(presentUnreachable(result.message, options_.language));
  }
  if (failures_ > 0) {
    const int doublings = std::min(failures_ - 1, 16);
    next = std::min(options_.interval * (1 << doublings),
                    std::max(options_.maxRetryDelay, options_.interval));
  }
  const bool up = item_.state().helperUp;
  if (up && !wasUp)
    post(Job::dashboardProbe); // a helper that came up may be a newer one
  if (up != wasUp)
    refreshMenu();
  schedule(timer_, next);
}

void TrayService::show(const TrayState &state) {
  item_.setState(state);
  if (onUpdate)
    onUpdate(state);
}

void TrayService::refreshMenu() {
  TrayMenuInputs in;
  in.helperUp = item_.state().helperUp;
  in.language = options_.language;
  in.dashboard = dashboard_;
  in.note = note_;
  if (latest_) {
    in.cpuRows = processRows(*latest_, kCPUCategory, options_.topProcessCount);
    in.memoryRows =
        processRows(*latest_, kMemoryCategory, options_.topProcessCount);
  }
  item_.setMenu(trayMenu(in));
}

void TrayService::clicked(int id) {
  switch (id) {
  case kMenuQuit:
    sd_event_exit(event_, 0);
    break;
  case kMenuOpenDashboard:
    if (deps_.openDashboard)
      deps_.openDashboard();
    break;
  case kMenuCopyDiagnostics:
    if (!diagnosticsInFlight_) {
      diagnosticsInFlight_ = true;
      note_ = "Fetching diagnostics…";
      refreshMenu();
      post(Job::diagnostics);
    }
    break;
  default:
    break;
  }
}

} // namespace twk
