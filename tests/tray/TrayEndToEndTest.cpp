// `twkctl tray` itself on a bus of the test's own, started before the
// helper it shows: it registers, says the helper is not reachable, picks
// the helper up once it runs on a fixture machine, lists its processes,
// saves the diagnostics where the menu says, and ends on SIGTERM.
#include "tray/BusFixture.h"
#include "tray/StatusNotifierItem.h"

#include <gtest/gtest.h>

#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::MenuRow;
using testing::readWholeFile;

// Polls `probe` until it is true or `limit` has passed.
bool eventually(const std::function<bool()> &probe,
                std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (probe())
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return probe();
}

const MenuRow *row(const std::vector<MenuRow> &rows, int id) {
  for (const auto &r : rows)
    if (r.id == id)
      return &r;
  return nullptr;
}

TEST(TrayEndToEnd, FollowsTheHelperFromDownToUpAndEndsOnSigterm) {
  testing::PrivateBus bus;
  if (bus.address().empty())
    GTEST_SKIP() << bus.whyNot();
  testing::TestWatcher watcher(bus);
  ASSERT_TRUE(watcher.ok());
  testing::Panel panel(bus);
  testing::TempDir dir;
  const std::uint16_t port = testing::freePort();

  // English words, and the helper's CPU figure in the line.
  dir.write(
      "defaults.json",
      R"({"language": "en", "enabledMetrics": ["cpuUsage", "memoryUsage"]})");
  auto env = testing::helperEnvironment(dir.path(), port);
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
  // No clipboard: the report goes to a file in the runtime directory.
  env.push_back("XDG_RUNTIME_DIR=" + dir.path().string());
  env.push_back("WAYLAND_DISPLAY=");
  env.push_back("DISPLAY=");
  ChildProcess tray;
  ASSERT_TRUE(
      tray.spawn(TWK_CTL_BINARY, {"tray"}, env, dir.path() / "tray.log"));

  ASSERT_TRUE(watcher.waitForRegistrations(1, 30s))
      << readWholeFile(dir.path() / "tray.log");
  const std::string service = watcher.registered()[0];
  EXPECT_EQ(service,
            "org.kde.StatusNotifierItem-" + std::to_string(tray.pid) + "-1");
  // A second start (the user unit and the autostart entry both enabled)
  // leaves the first item alone.
  const auto second = testing::runClient({"tray"}, env, dir.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("another tray item runs"), std::string::npos)
      << second.err;

  const auto title = [&] {
    return panel.stringProperty(service, kItemPath, kItemInterface, "Title");
  };
  EXPECT_TRUE(eventually([&] { return title() == "TWKHelper: helper down"; }))
      << title();

  // The helper comes up on a laptop with a few processes.
  const fs::path root = dir.path() / "machine";
  const fs::path fixtures = TWK_FIXTURES_DIR;
  const auto options = fs::copy_options::recursive |
                       fs::copy_options::copy_symlinks |
                       fs::copy_options::overwrite_existing;
  fs::create_directories(root / "proc");
  fs::copy(fixtures / "hybrid-x86-laptop", root, options);
  fs::copy(fixtures / "top_processes" / "proc", root / "proc", options);
  ChildProcess helper;
  ASSERT_TRUE(testing::startHelper(helper, dir.path(), port,
                                   {"TWK_PROC_ROOT=" + (root / "proc").string(),
                                    "TWK_SYS_ROOT=" + (root / "sys").string()}))
      << readWholeFile(dir.path() / "helper.log");

  // Back by itself, within the longest retry delay.
  EXPECT_TRUE(eventually([&] {
    return title().find("CPU") != std::string::npos;
  })) << title();
  EXPECT_EQ(
      panel.stringProperty(service, kItemPath, kItemInterface, "XAyatanaLabel"),
      title());
  EXPECT_TRUE(eventually([&] {
    panel.aboutToShow(service);
    for (const MenuRow &r : panel.layout(service).second)
      if (r.label.find("Photo Sync Helper") != std::string::npos)
        return true;
    return false;
  })) << readWholeFile(dir.path() / "tray.log");

  panel.click(service, kMenuCopyDiagnostics);
  const fs::path saved = dir.path() / "twkhelper-diagnostics.txt";
  std::string note;
  EXPECT_TRUE(eventually([&] {
    const auto rows = panel.layout(service).second;
    const MenuRow *r = row(rows, kMenuNote);
    note = r ? r->label : "";
    return note == "Saved to " + saved.string();
  })) << note;
  EXPECT_FALSE(readWholeFile(saved).empty());

  EXPECT_EQ(watcher.registered().size(), 1u);
  EXPECT_EQ(tray.terminate(), 0) << readWholeFile(dir.path() / "tray.log");
}

} // namespace
} // namespace twk
