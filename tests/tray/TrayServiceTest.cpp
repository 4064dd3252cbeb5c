// The tray item on a bus of the test's own, read as a panel reads it: the
// registration with a watcher (and again after the watcher restarts), the
// properties, the change signals of each update, the menu, and the
// helper's down state and recovery, with the helper's answers scripted.
#include "tray/TrayService.h"

#include "display/Format.h"
#include "metrics/MetricsJson.h"
#include "tray/BusFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::MenuRow;
using testing::Panel;
using testing::PrivateBus;
using testing::Signal;
using testing::TestWatcher;

std::string document(double load, double cpu, std::string_view processes) {
  SystemSnapshot s;
  s.cpu.totalUsage = cpu;
  s.load.value = load;
  std::string text = *encodeSnapshot(s);
  text.pop_back();
  return text + R"(,"processes":)" + std::string(processes) + "}";
}

constexpr std::string_view kProcesses = R"({"cpu":[
    {"pid":412,"name":"my_editor","value":35.5},
    {"pid":7,"name":"make","value":3.0}],
  "gpu":[],"memory":[{"pid":412,"name":"my_editor","value":2048.0}],
  "disk":[],"network":[],"power":[]})";

FetchResult ok(std::string body) {
  FetchResult r;
  r.body = std::move(body);
  return r;
}
FetchResult failed(FetchError e, std::string message) {
  FetchResult r;
  r.error = e;
  r.message = std::move(message);
  return r;
}

// The helper as the tray sees it: one answer per route, changed by the
// test; `hold` keeps requests (of one route, or of all) waiting until
// released.
class ScriptedHelper {
public:
  void answer(const std::string &path, FetchResult r) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(r);
  }
  void hold(bool on, std::string path = "") {
    {
      std::lock_guard lock(mutex_);
      held_ = on;
      heldPath_ = std::move(path);
    }
    changed_.notify_all();
  }
  FetchResult get(std::string_view path) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return !held_ || (!heldPath_.empty() && heldPath_ != path);
    });
    ++requests_[std::string(path)];
    const auto it = answers_.find(std::string(path));
    if (it == answers_.end())
      return failed(FetchError::notFound, "no route");
    return it->second;
  }
  int requests(const std::string &path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FetchResult> answers_;
  std::map<std::string, int> requests_;
  bool held_ = false;
  std::string heldPath_;
};

class TrayServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (bus_.address().empty())
      GTEST_SKIP() << bus_.whyNot();
    helper_.answer("/api/snapshot", ok(document(0.5, 0.25, kProcesses)));
    helper_.answer("/api/diagnostics", ok("the report"));
  }
  void TearDown() override { stopItem(); }

  void startItem(TrayOptions options = fastOptions()) {
    itemBus_ = bus_.connect();
    ASSERT_NE(itemBus_, nullptr);
    TrayDependencies deps;
    deps.request = [this](std::string_view path) { return helper_.get(path); };
    deps.texts = [](const SnapshotDocument &d) {
      return TrayTexts{"CPU " + percentText(d.snapshot.cpu.totalUsage),
                       "popover " + percentText(d.snapshot.load.value)};
    };
    deps.deliverDiagnostics = [this](const std::string &report) {
      std::lock_guard lock(mutex_);
      delivered_ = report;
      return std::string("Saved to /tmp/x");
    };
    deps.openDashboard = [this] {
      std::lock_guard lock(mutex_);
      ++dashboardsOpened_;
    };
    service_ =
        std::make_unique<TrayService>(itemBus_, std::move(deps), options);
    service_->onUpdate = [this](const TrayState &s) {
      {
        std::lock_guard lock(mutex_);
        ++updates_;
        last_ = s;
      }
      updated_.notify_all();
    };
    running_ = true;
    loop_ = std::thread([this] {
      std::string error;
      const int status = service_->run(error);
      std::lock_guard lock(mutex_);
      status_ = status;
      error_ = error;
      running_ = false;
      updated_.notify_all();
    });
  }
  void stopItem() {
    helper_.hold(false);
    if (loop_.joinable()) {
      service_->stop();
      loop_.join();
      EXPECT_EQ(status_, expectedStatus_) << error_;
    }
    service_.reset();
    if (itemBus_)
      sd_bus_flush_close_unref(itemBus_);
    itemBus_ = nullptr;
  }

  static TrayOptions fastOptions() {
    TrayOptions o;
    o.interval = 50ms;
    o.maxRetryDelay = 200ms;
    o.requestDeadline = 20s;
    o.topProcessCount = 5;
    return o;
  }

  // Waits until an update satisfies `pred`; true when one did in time.
  bool waitFor(const std::function<bool(const TrayState &, int)> &pred) {
    std::unique_lock lock(mutex_);
    return updated_.wait_for(lock, 20s, [&] { return pred(last_, updates_); });
  }
  int updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  std::string service() const {
    return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  }
  std::string property(const char *name) {
    return panel_.stringProperty(service(), kItemPath, kItemInterface, name);
  }
  static std::vector<std::string> members(const std::vector<Signal> &signals) {
    std::vector<std::string> out;
    for (const auto &s : signals)
      out.push_back(s.member);
    std::sort(out.begin(), out.end());
    return out;
  }
  static const MenuRow *row(const std::vector<MenuRow> &rows, int id) {
    for (const auto &r : rows)
      if (r.id == id)
        return &r;
    return nullptr;
  }

  PrivateBus bus_;
  Panel panel_{bus_};
  ScriptedHelper helper_;
  sd_bus *itemBus_ = nullptr;
  std::unique_ptr<TrayService> service_;
  std::thread loop_;
  int status_ = -1;
  int expectedStatus_ = 0;
  std::string error_;

  std::mutex mutex_;
  std::condition_variable updated_;
  int updates_ = 0;
  TrayState last_;
  bool running_ = false;
  std::string delivered_;
  int dashboardsOpened_ = 0;
};

TEST_F(TrayServiceTest, RegistersAndShowsTheSnapshotAsAPanelReadsIt) {
  TestWatcher watcher(bus_);
  ASSERT_TRUE(watcher.ok());
  startItem();
  ASSERT_TRUE(watcher.waitForRegistrations(1, 20s));
  EXPECT_EQ(watcher.registered()[0], service());
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));

  EXPECT_EQ(property("Id"), "twkhelper");
  EXPECT_EQ(property("Category"), "Hardware");
  EXPECT_EQ(property("Title"), "CPU 25%");
  EXPECT_EQ(property("Status"), "Active");
  EXPECT_EQ(property("IconName"), "utilities-system-monitor");
  EXPECT_EQ(property("XAyatanaLabel"), "CPU 25%");
  EXPECT_EQ(property("XAyatanaLabelGuide"), "CPU 00%");
  EXPECT_EQ(panel_.toolTip(service()),
            (std::vector<std::string>{"utilities-system-monitor", "TWKHelper",
                                      "popover 50%"}));
  const auto pixmaps = panel_.iconPixmaps(service());
  ASSERT_FALSE(pixmaps.empty());
  for (const auto &[size, whole] : pixmaps)
    EXPECT_TRUE(whole) << size;

  sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
  sd_bus *probe = bus_.connect();
  sd_bus_message *reply = nullptr;
  const char *menu = nullptr;
  ASSERT_GE(sd_bus_get_property(probe, service().c_str(), kItemPath,
                                kItemInterface, "Menu", &error, &reply, "o"),
            0);
  ASSERT_GE(sd_bus_message_read(reply, "o", &menu), 0);
  EXPECT_STREQ(menu, "/MenuBar");
  sd_bus_message_unref(reply);
  std::uint32_t version = 0;
  EXPECT_GE(sd_bus_get_property_trivial(probe, service().c_str(), kMenuPath,
                                        kMenuInterface, "Version", &error, 'u',
                                        &version),
            0);
  EXPECT_EQ(version, 3u);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(probe);
}

TEST_F(TrayServiceTest, EachUpdateEmitsOnlyTheSignalsOfWhatChanged) {
  startItem();
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  panel_.signalsSoFar(service()); // the first answer's signals

  // The same answer again and again: nothing to tell.
  const int seen = updates();
  ASSERT_TRUE(waitFor([&](const TrayState &, int n) { return n >= seen + 3; }));
  EXPECT_TRUE(panel_.signalsSoFar(service()).empty());

  // Only the load crosses the threshold: the status alone.
  helper_.answer("/api/snapshot", ok(document(0.95, 0.25, kProcesses)));
  ASSERT_TRUE(waitFor(
      [](const TrayState &s, int) { return s.status == "NeedsAttention"; }));
  auto signals = panel_.signalsSoFar(service());
  // The popover shows the load too, so the tooltip changed with it.
  EXPECT_EQ(members(signals),
            (std::vector<std::string>{"NewStatus", "NewToolTip"}));
  for (const auto &s : signals)
    if (s.member == "NewStatus") {
      EXPECT_EQ(s.args, std::vector<std::string>{"NeedsAttention"});
    }

  // Only the text: title and label, with the label's guide.
  helper_.answer("/api/snapshot", ok(document(0.95, 0.75, kProcesses)));
  ASSERT_TRUE(
      waitFor([](const TrayState &s, int) { return s.title == "CPU 75%"; }));
  signals = panel_.signalsSoFar(service());
  EXPECT_EQ(members(signals),
            (std::vector<std::string>{"NewTitle", "XAyatanaNewLabel"}));
  for (const auto &s : signals)
    if (s.member == "XAyatanaNewLabel") {
      EXPECT_EQ(s.args, (std::vector<std::string>{"CPU 75%", "CPU 00%"}));
    }
}

TEST_F(TrayServiceTest, RegistersWithEachWatcherThatComesUp) {
  // No panel yet: the item waits for one.
  startItem();
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  {
    TestWatcher first(bus_);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.waitForRegistrations(1, 20s));
  }
  // The panel restarts: a new watcher, a new registration.
  TestWatcher second(bus_);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.waitForRegistrations(1, 20s));
  EXPECT_EQ(second.registered(), std::vector<std::string>{service()});
}

TEST_F(TrayServiceTest, MenuListsTheTopProcessesAndRefreshesBeforeShowing) {
  TrayOptions options = fastOptions();
  options.topProcessCount = 1;
  startItem(options);
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  auto [revision, rows] = panel_.layout(service());
  ASSERT_NE(row(rows, kMenuFirstCpuRow), nullptr);
  // An underscore is doubled, or the panel would take it for a mnemonic.
  EXPECT_EQ(row(rows, kMenuFirstCpuRow)->label, "  my__editor  35.5%");
  EXPECT_FALSE(row(rows, kMenuFirstCpuRow)->enabled);
  EXPECT_EQ(row(rows, kMenuFirstCpuRow + 1), nullptr); // topProcessCount 1
  EXPECT_EQ(row(rows, kMenuFirstMemoryRow)->label, "  my__editor  2.0 KiB");
  EXPECT_EQ(row(rows, kMenuOpenDashboard), nullptr); // no dashboard route
  ASSERT_NE(row(rows, kMenuQuit), nullptr);
  EXPECT_TRUE(row(rows, kMenuQuit)->enabled);

  // Nothing new: nothing to update.
  EXPECT_FALSE(panel_.aboutToShow(service()));

  // New rankings are taken when the menu is about to open.
  helper_.answer("/api/snapshot",
                 ok(document(0.5, 0.25, R"({"cpu":[{"pid":9,"name":"cc",
                   "value":99.0}],"memory":[]})")));
  const int seen = updates();
  ASSERT_TRUE(waitFor([&](const TrayState &, int n) { return n >= seen + 2; }));
  EXPECT_EQ(panel_.layout(service()).first, revision); // not before
  panel_.signalsSoFar(service());
  EXPECT_TRUE(panel_.aboutToShow(service()));
  const auto after = panel_.layout(service());
  EXPECT_GT(after.first, revision);
  EXPECT_EQ(row(after.second, kMenuFirstCpuRow)->label, "  cc  99.0%");
  EXPECT_EQ(row(after.second, kMenuFirstMemoryRow)->label, "  —");
  auto signals = panel_.signalsSoFar(service());
  EXPECT_EQ(std::count_if(
                signals.begin(), signals.end(),
                [](const Signal &s) { return s.member == "LayoutUpdated"; }),
            1);
}

TEST_F(TrayServiceTest, MenuActionsFetchDiagnosticsOpenTheDashboardAndQuit) {
  helper_.answer("/dashboard", ok("<html>"));
  startItem();
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  const auto dashboardShown = [&] {
    for (int i = 0; i < 400; ++i) {
      if (row(panel_.layout(service()).second, kMenuOpenDashboard))
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(dashboardShown());
  panel_.click(service(), kMenuOpenDashboard);

  panel_.click(service(), kMenuCopyDiagnostics);
  const auto noteShown = [&] {
    for (int i = 0; i < 400; ++i) {
      const auto rows = panel_.layout(service()).second;
      if (const MenuRow *note = row(rows, kMenuNote);
          note && note->label == "Saved to /tmp/x")
        return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(noteShown());
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(delivered_, "the report");
    EXPECT_EQ(dashboardsOpened_, 1);
  }

  panel_.click(service(), kMenuQuit);
  std::unique_lock lock(mutex_);
  EXPECT_TRUE(updated_.wait_for(lock, 20s, [&] { return !running_; }));
}

TEST_F(TrayServiceTest, HelperDownIsShownAndRecoveredFromByItself) {
  helper_.answer("/api/snapshot",
                 failed(FetchError::notRunning,
                        "the helper is not running (nothing listens on "
                        "127.0.0.1:18932)"));
  startItem();
  ASSERT_TRUE(waitFor([&](const TrayState &, int) {
    return helper_.requests("/api/snapshot") >= 3; // retried
  }));
  EXPECT_EQ(property("Title"), "TWKHelper: helper down");
  const auto tip = panel_.toolTip(service());
  ASSERT_EQ(tip.size(), 3u);
  EXPECT_NE(tip[2].find("nothing listens on 127.0.0.1:18932"),
            std::string::npos);
  auto rows = panel_.layout(service()).second;
  EXPECT_EQ(row(rows, kMenuFirstCpuRow), nullptr);
  EXPECT_FALSE(row(rows, kMenuCopyDiagnostics)->enabled);

  helper_.answer("/api/snapshot", ok(document(0.5, 0.25, kProcesses)));
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  EXPECT_EQ(property("Title"), "CPU 25%");
  rows = panel_.layout(service()).second;
  EXPECT_NE(row(rows, kMenuFirstCpuRow), nullptr);
  EXPECT_TRUE(row(rows, kMenuCopyDiagnostics)->enabled);
}

TEST_F(TrayServiceTest, AnAnswerPastTheDeadlineCountsAsNoneUntilItComes) {
  TrayOptions options = fastOptions();
  options.requestDeadline = 300ms;
  startItem(options);
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  helper_.hold(true);
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return !s.helperUp; }));
  EXPECT_NE(panel_.toolTip(service())[2].find("did not answer within 0.3 s"),
            std::string::npos);
  helper_.hold(false);
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
}

TEST_F(TrayServiceTest, ASlowDiagnosticsReportDoesNotHoldUpUpdates) {
  TrayOptions options = fastOptions();
  options.requestDeadline = 300ms;
  startItem(options);
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  helper_.hold(true, "/api/diagnostics");
  panel_.click(service(), kMenuCopyDiagnostics);
  // Well past the deadline, the item keeps updating and stays up.
  const int before = helper_.requests("/api/snapshot");
  ASSERT_TRUE(waitFor([&](const TrayState &, int) {
    return helper_.requests("/api/snapshot") >= before + 10;
  }));
  EXPECT_EQ(property("Title"), "CPU 25%");
  EXPECT_EQ(helper_.requests("/api/diagnostics"), 0); // still held
  helper_.hold(false);
}

TEST_F(TrayServiceTest, EndsWithAFailureWhenTheBusGoesAway) {
  startItem();
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  bus_.stop();
  std::unique_lock lock(mutex_);
  ASSERT_TRUE(updated_.wait_for(lock, 20s, [&] { return !running_; }));
  EXPECT_EQ(error_, "the session bus went away");
  expectedStatus_ = 1;
}

TEST_F(TrayServiceTest, WaitsQuietlyForTheHelpersFirstSample) {
  helper_.answer("/api/snapshot", ok(R"({"error":"engine not started"})"));
  startItem();
  ASSERT_TRUE(waitFor([](const TrayState &s, int) { return s.helperUp; }));
  EXPECT_EQ(property("Title"), "TWKHelper: waiting for the first sample");
}

} // namespace
} // namespace twk
