// The snapshot route's body for a whole fixture machine, byte for byte
// against a file in the tree. The helper's own parts are assembled here as
// startup assembles them, on the Linux adapters over a copy of the fixture
// laptop; its clock, interface addresses, proxy settings and public lookup
// are fixed, so every figure comes from the tree or the fixed clock and
// nothing in the comparison is masked.
#include "app/SensorSnapshot.h"

#include "engine/MonitorEngine.h"
#include "http/HTTPServer.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/network/InterfaceNaming.h"
#include "platform/linux/network/LinuxInterfaceAddresses.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/procfs/LinuxVMCounters.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/FakeNetwork.h"
#include "testkit/FakePlatform.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace twk {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenFile =
    TWK_TESTS_DIR "/golden/snapshot-metrics-laptop.json";

std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes every file of `overlay` over its namesake under `root`, in place:
// the adapters keep some files open and read them again from the start.
void overlayFiles(const fs::path &overlay, const fs::path &root) {
  for (const auto &entry : fs::recursive_directory_iterator(overlay)) {
    if (!entry.is_regular_file())
      continue;
    const fs::path target = root / fs::relative(entry.path(), overlay);
    ASSERT_TRUE(fs::exists(target)) << target << " is not in the machine";
    std::ofstream(target, std::ios::binary | std::ios::trunc)
        << readFile(entry.path());
  }
}

// The body of GET /api/snapshot after two sampling passes one second apart:
// the first on the fixture laptop as it is, the second after the files of
// its "one second later" tree have replaced their namesakes. Frequencies
// are weighed over a window inside each pass, in which the tree stands
// still: they read as idle. The management controller's connection is the
// process's own, named by startup alone, so the system's watts stay 0.
std::string fixtureLaptopSnapshotBody() {
  testing::TempDir dir;
  const fs::path root = dir.path() / "machine";
  fs::copy(TWK_FIXTURES_DIR "/metrics-laptop", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const SystemRoots roots{.proc = root / "proc", .sys = root / "sys"};

  testing::FakeWallClock clock(Time{1766140000.25});
  // The kernel's address list as the fixture's Wi-Fi interface would carry
  // it, named as the adapters name that interface.
  const InterfaceNaming naming(roots);
  const LinuxInterfaceAddresses addresses(naming, [] {
    return std::optional<std::vector<InterfaceAddress>>{
        {{"lo", InterfaceAddress::Family::ipv4, "127.0.0.1"},
         {"wlp2s0", InterfaceAddress::Family::ipv4, "192.168.1.23"}}};
  });
  testing::FakeProxySettings proxies;
  testing::FakeHTTPClient http;
  // A 4 KiB page whatever the test machine's.
  const LinuxVMCounters vmCounters(roots, 4096);
  const LinuxPlatform machine(roots,
                              {.clock = &clock,
                               .vmCounters = &vmCounters,
                               .interfaces = &addresses,
                               .proxySettings = &proxies,
                               .http = &http,
                               // No NVIDIA card of the test machine.
                               .nvmlLibrary = "/nonexistent/libnvml.so"});

  JsonFileDefaults defaults(nlohmann::json::object());
  SettingsStore settings(defaults);
  EventLoop loop{1};
  testing::FakeLog log;
  std::thread main([&loop] { loop.runMain(); });
  const auto onMain = [&loop](auto &&task) {
    loop.runOnMainAndWait([&task] {
      task();
      return true;
    });
  };
  SensorSnapshot::forgetDocument();
  // The passes' queue is the test's, so that it can wait on it.
  const SerialQueue passes = loop.makeSerialQueue();
  onMain([&] {
    SensorSnapshot::engine = MonitorEngine::create(
        settings, EngineQueues{passes, {}}, machine.services(), log);
  });
  SensorSnapshot::engine->collectSnapshot();
  // The public lookup the first pass started; its answer reaches the cache
  // on the passes' queue, and the second pass must find it there.
  EXPECT_TRUE(http.answerNext(
      200, R"({"ip":"203.0.113.7","success":true,"country":"Iceland",)"
           R"("country_code":"IS","city":"Reykjavik"})"));
  std::promise<void> cached;
  passes->post([&cached] { cached.set_value(); });
  EXPECT_EQ(cached.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready)
      << "the passes' queue never ran";

  clock.advance(1.0);
  overlayFiles(TWK_FIXTURES_DIR "/metrics-laptop-one-second-later", root);
  const SystemSnapshot second = SensorSnapshot::engine->collectSnapshot();
  onMain([&] { SensorSnapshot::engine->publish(second); });

  // Served as startup registers the route.
  LinuxLoopbackSockets sockets;
  HTTPServer server(log, sockets, 0);
  server.routes["/api/snapshot"] = {
      "t", [&loop] { return SensorSnapshot::snapshotHandler(loop); }};
  server.start();
  const auto reply =
      testing::exchange(server.listeningPort().value_or(0),
                        "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: t\r\n\r\n");
  onMain([] { SensorSnapshot::engine.reset(); });
  loop.stopMain();
  main.join();
  SensorSnapshot::forgetDocument();
  loop.shutdown();

  if (!reply || reply->find("\r\n\r\n") == std::string::npos) {
    ADD_FAILURE() << "no reply from the snapshot route";
    return {};
  }
  EXPECT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\n")) << *reply;
  return reply->substr(reply->find("\r\n\r\n") + 4);
}

// Where two texts part, with some context of each.
std::string firstDifference(const std::string &expected,
                            const std::string &actual) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(expected.begin(),
                    expected.begin() + static_cast<std::ptrdiff_t>(std::min(
                                           expected.size(), actual.size())),
                    actual.begin())
          .first -
      expected.begin());
  const std::size_t from = at < 60 ? 0 : at - 60;
  std::ostringstream out;
  out << "first difference at byte " << at << " (golden " << expected.size()
      << " bytes, served " << actual.size() << ")\n  golden: …"
      << expected.substr(from, 120) << "…\n  served: …"
      << actual.substr(from, 120) << "…";
  return out.str();
}

// After a deliberate change, TWK_UPDATE_GOLDEN=1 rewrites the golden file;
// review its diff before committing it.
TEST(SensorSnapshotGoldenTest, FixtureLaptopBodyMatchesTheGoldenFile) {
  const std::string body = fixtureLaptopSnapshotBody();
  ASSERT_FALSE(body.empty());
  ASSERT_TRUE(nlohmann::json::accept(body)) << body;
  if (std::getenv("TWK_UPDATE_GOLDEN")) {
    std::ofstream(kGoldenFile, std::ios::binary | std::ios::trunc) << body;
    GTEST_SKIP() << "rewrote " << kGoldenFile;
  }
  const std::string golden = readFile(kGoldenFile);
  if (body == golden)
    return;
  const fs::path served =
      fs::path(::testing::TempDir()) / "snapshot-metrics-laptop.served.json";
  std::ofstream(served, std::ios::binary | std::ios::trunc) << body;
  ADD_FAILURE() << "the served snapshot differs from " << kGoldenFile << "\n"
                << firstDifference(golden, body) << "\nserved body kept in "
                << served << "; compare with\n  diff <(jq . " << kGoldenFile
                << ") <(jq . " << served
                << ")\nand after a deliberate change rerun with "
                   "TWK_UPDATE_GOLDEN=1 to rewrite the golden file";
}

} // namespace
} // namespace twk
