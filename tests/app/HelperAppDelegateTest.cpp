/*
 * Runs the helper's startup inside the test process, with a fake platform, log and UUID source but
 * real container directories, token files and loopback sockets in a temporary directory. A test
 * fills the environment map, builds the delegate from environment(), calls
 * applicationDidFinishLaunching() and then looks at the recorded log lines, the files on disk or
 * replies fetched over TCP. Engine creation is queued on the main loop, so a test has to run that
 * loop before it can see an engine. SensorSnapshot::engine is shared by the whole process, so the
 * fixture clears it once the loop is shut down.
 */
#include "app/HelperAppDelegate.h"

#include "app/SensorSnapshot.h"
#include "diagnostics/DiagnosticsCollector.h"
#include "engine/MonitorEngine.h"
#include "http/HTTPServer.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "platform/linux/session/Container.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "power/SMCBridge.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"
#include "testkit/FakeIOReport.h"
#include "testkit/FakePlatform.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace twk {
namespace {

using namespace testing;

// Owns the objects that environment() hands over. The delegate is a local of each test body, so it
// is destroyed before the fixture's destructor begins.
struct StartupFixture : ::testing::Test {
  ~StartupFixture() override {
    // Background work may still use the fakes below, and a pass the
    // engine.
    loop.shutdown();
    // An engine left set here would still be there for the next test in the same process, whose
    // check that none exists before the main loop runs would then fail.
    SensorSnapshot::engine.reset();
  }

  // Port 0 lets the system pick a free port, so tests ask listeningPort() for the real one while
  // the log shows the 0 that was requested. Tests that want diagnostics set that field on the
  // result before they move it into the delegate.
  HelperEnvironment environment() {
    return HelperEnvironment{loop,      platform.services,
                             log,       defaults,
                             uuids,     containers,
                             files,     sockets,
                             getEnv,    "TEAM.com.example.shared",
                             /*port=*/0};
  }

  // The stop is queued behind whatever startup has already posted, so runMain() works through that
  // on the test's own thread and then returns.
  void drainMain() {
    loop.postToMain([this] { loop.stopMain(); });
    loop.runMain();
  }

  // Declared first, so destroyed last, after the fakes. Its own destructor would therefore stop
  // the work too late, which is why the fixture's destructor shuts it down explicitly.
  EventLoop loop{1};
  FakePlatform platform;
  FakeLog log;
  JsonFileDefaults defaults;
  FakeUuidSource uuids;
  TempDir dir;
  std::map<std::string, std::string> env;
  // Reads the map instead of the process environment, with null for an unset name as getenv gives.
  // The pointer leads into the map's string, so it holds until that entry is changed or erased. It
  // must be declared before containers, which is initialized from it.
  GetEnv getEnv = [this](const char *name) -> const char * {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  // The real container, token file and sockets, in the test's directory.
  LinuxContainerDirectory containers{getEnv};
  LinuxPrivateFiles files;
  LinuxLoopbackSockets sockets;
  FakeAppInfo app;
  // Has no controller callbacks, unlike the collector in
  // DiagnosticsAndSamplingOpenTheControllerOnce. It is built from platform and app, so it has to
  // be declared after them.
  DiagnosticsCollector diagnostics{DiagnosticsSources{
      platform.clock, platform.sysctl, app, platform.registry}};
};

TEST_F(StartupFixture, StartsInOrderAndCreatesTheEngineAfterReturning) {
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWKHelper] starting on 127.0.0.1:0",
                                      "[TWKHelper] ready"}));
  EXPECT_FALSE(SensorSnapshot::engine)
      << "the engine comes after startup returns";
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "group"));
  // The file holds the bare token: a trailing newline would break this equality.
  EXPECT_EQ(readWholeFile(dir.path() / "group" / "helper-token"),
            delegate.token());

  // Runs the engine creation that startup queued. The token check below comes after it, so that it
  // covers the engine's log lines as well.
  drainMain();
  ASSERT_TRUE(SensorSnapshot::engine);
  EXPECT_EQ(log.outLines().back(), "[TWK] engine.start 调用");
  for (const auto &line : log.outLines())
    EXPECT_EQ(line.find(delegate.token()), std::string::npos) << "token logged";
}

// With TWK_APP_GROUP_CONTAINER unset, the container is a directory named after the group below
// XDG_DATA_HOME. Here "data" does not exist either, so startup has to create both levels.
TEST_F(StartupFixture, ContainerFromXdgDataHome) {
  env["XDG_DATA_HOME"] = (dir.path() / "data").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  const auto container = dir.path() / "data" / "TEAM.com.example.shared";
  EXPECT_EQ(delegate.container(), container);
  // The mask keeps the nine rwx bits and drops setuid, setgid and sticky, so a setgid bit
  // inherited from the parent directory does not fail the comparison with 0700.
  EXPECT_EQ(std::filesystem::status(container).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(StartupFixture, UnavailableContainerStopsStartup) {
  // A plain file where the container should be.
  env["TWK_APP_GROUP_CONTAINER"] = dir.write("not-a-dir", "x").string();
  HelperAppDelegate delegate(environment());
  EXPECT_FALSE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(log.errLines(), (std::vector<std::string>{
                                "[TWKHelper] App Group TEAM.com.example.shared "
                                "不可用——entitlements 未生效？"}));
  EXPECT_EQ(log.outLines(),
            (std::vector<std::string>{"[TWKHelper] starting on 127.0.0.1:0"}));
  // Running the main loop shows that the failed startup left no engine creation queued; without it
  // the next check would pass merely because nothing had run.
  drainMain();
  EXPECT_FALSE(SensorSnapshot::engine);
}

TEST_F(StartupFixture, TokenThatCannotBeStoredStopsStartupWithOneLine) {
  const auto container = dir.path() / "group";
  env["TWK_APP_GROUP_CONTAINER"] = container.string();
  // A directory at the token's path can neither be opened for writing nor be replaced by renaming
  // a file over it, so storing fails even when the tests run as root.
  std::filesystem::create_directories(container / "helper-token");
  ::chmod(container.c_str(), 0700);
  HelperAppDelegate delegate(environment());
  EXPECT_FALSE(delegate.applicationDidFinishLaunching());
  EXPECT_EQ(log.errLines(),
            (std::vector<std::string>{
                "[TWKHelper] cannot store the access token in " +
                (container / "helper-token").string()}));
  EXPECT_EQ(delegate.server(), nullptr) << "nothing serves a lost token";
  drainMain();
  EXPECT_FALSE(SensorSnapshot::engine);
}

TEST_F(StartupFixture, TokenOpenToOthersIsReplacedAndSaysSo) {
  const auto container = dir.path() / "group";
  env["TWK_APP_GROUP_CONTAINER"] = container.string();
  std::filesystem::create_directories(container);
  ::chmod(container.c_str(), 0700);
  const auto file = container / "helper-token";
  { std::ofstream(file) << "PLANTED"; }
  ::chmod(file.c_str(), 0666);
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  // Others could have read or written the old text, so tightening the file's mode is not enough:
  // the value itself has to change.
  EXPECT_NE(delegate.token(), "PLANTED");
  EXPECT_EQ(readWholeFile(file), delegate.token());
  // Both iterators of the count must come from one vector, hence the local copy. The notice has to
  // appear exactly once, at whatever position.
  const auto lines = log.outLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[TWKHelper] helper-token was open to other users; "
                       "replaced it with a new token"),
            1);
}

TEST_F(StartupFixture, StartsTheProcessSampler) {
  // The sampler is process-wide, so its sources must outlive every test.
  static FakePlatform samplerPlatform;
  // Separate from the fixture's loop, which is shut down after each test while the sampler stays.
  // Being constructed after samplerPlatform, it is destroyed before it.
  static EventLoop samplerLoop{1};
  ProcessReader::shared().configure(ProcessSources{samplerPlatform.commands,
                                                   samplerPlatform.taskCounters,
                                                   samplerPlatform.clock,
                                                   {}},
                                    tickOn(samplerLoop.makeSerialQueue()));
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperAppDelegate delegate(environment());
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  EXPECT_TRUE(ProcessReader::shared().started());
}

TEST_F(StartupFixture, WarmsTheDiagnosticsCacheInTheBackground) {
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperEnvironment e = environment();
  e.diagnostics = &diagnostics;
  HelperAppDelegate delegate(std::move(e));
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  // The 30 s are an upper limit for a slow machine; the loop below leaves as soon as the line is
  // there.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string warmedLine = "[TWKHelper] diagnostics cache warmed";
  std::vector<std::string> lines;
  do {
    lines = log.outLines();
    if (std::count(lines.begin(), lines.end(), warmedLine) == 1)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  // An assertion that ends the test, because lines is indexed next. If the warm-up never finished,
  // its line is missing and the test stops here.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[TWKHelper] starting on 127.0.0.1:0");
  // The warm-up may finish before or after startup does.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[TWKHelper] ready"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warmedLine), 1);
  // The cache now holds the warm-up's report.
  const std::string warmed = diagnostics.collect(false);
  // The clock moves on, so a report collected anew would carry a later time; equal text means that
  // the cached one was returned.
  platform.clock.advance(1);
  EXPECT_EQ(diagnostics.collect(false), warmed);
}

TEST_F(StartupFixture, DiagnosticsAndSamplingOpenTheControllerOnce) {
  testing::FakeSMCService service;
  service.client = std::make_unique<testing::FakeSMCClient>();
  // The one key the fake controller knows. The same 7.5 has to reach the direct read and both
  // reports.
  service.client->keys["PSTR"] = {0x666C7420, 7.5f};
  // Declared between the service it points to and the collector whose callbacks refer to it, so
  // that destruction runs in the order collector, connection, service.
  SMCConnection smc(&service);
  DiagnosticsCollector collector(
      DiagnosticsSources{platform.clock, platform.sysctl, app,
                         platform.registry, [&smc] { return smc.available(); },
                         [&smc](const char *key) { return smc.read(key); }});
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  HelperEnvironment e = environment();
  e.diagnostics = &collector;
  HelperAppDelegate delegate(std::move(e));

  // The warm-up, two report requests and a sampling pass's controller read
  // all race for the first open.
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  const auto port = delegate.server()->listeningPort();
  ASSERT_TRUE(port);
  const std::string request =
      "GET /api/diagnostics HTTP/1.1\r\nX-TWK-Token: " + delegate.token() +
      "\r\n\r\n";
  // Each thread writes an optional of its own, and they are read after the joins, so no lock is
  // needed.
  std::optional<std::string> first, second;
  std::thread a([&] { first = testing::exchange(*port, request); });
  std::thread b([&] { second = testing::exchange(*port, request); });
  std::thread pass([&] { EXPECT_EQ(smc.read("PSTR"), 7.5); });
  a.join();
  b.join();
  pass.join();
  for (const auto *response : {&first, &second}) {
    ASSERT_TRUE(*response);
    EXPECT_NE(
        (*response)->find("\n--- SMC keys ---\navailable: 1\nPSTR: 7.5\n"),
        std::string::npos)
        << **response;
  }
  // Waits for a warm-up still running (one not yet begun is dropped).
  loop.shutdown();
  // Read once the three threads are joined and the loop is shut down, so no later open can slip
  // past the count.
  EXPECT_EQ(service.opens, 1);
}

TEST_F(StartupFixture, ServesSnapshotAndPingWithTheTokenOnly) {
  env["TWK_APP_GROUP_CONTAINER"] = (dir.path() / "group").string();
  // An address nothing listens on; the upload fails without leaving the
  // machine.
  env["TWK_DIAGNOSTICS_URL"] = "https:///api/diagnostics";
  HelperEnvironment e = environment();
  e.diagnostics = &diagnostics;
  HelperAppDelegate delegate(std::move(e));
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  ASSERT_TRUE(delegate.server());
  const auto port = delegate.server()->listeningPort();
  ASSERT_TRUE(port) << "listening by the time startup returns";
  // Returns the whole reply, headers included, or nothing when the exchange fails. The main loop
  // is not running yet, so the ping and diagnostics requests below also show that these routes do
  // not depend on it.
  const auto get = [&](std::string_view path, std::string_view token) {
    return testing::exchange(*port, "GET " + std::string(path) +
                                        " HTTP/1.1\r\nX-TWK-Token: " +
                                        std::string(token) + "\r\n\r\n");
  };

  const auto ping = get("/api/ping", delegate.token());
  ASSERT_TRUE(ping);
  EXPECT_TRUE(ping->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(ping->ends_with("\r\n\r\n{\"ok\":true}"));
  EXPECT_TRUE(get("/api/snapshot", "wrong")->starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(get("/api/diagnostics", "wrong")->starts_with("HTTP/1.1 403"));
  const auto report = get("/api/diagnostics", delegate.token());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(report->ends_with("\r\n\r\n" + diagnostics.collect(false)));
  EXPECT_TRUE(get("/api/diagnostics/report", delegate.token())
                  ->ends_with("\r\n\r\n{\"error\":\"invalid url\"}"));
  EXPECT_TRUE(
      get("/api/diagnostics/report", "wrong")->starts_with("HTTP/1.1 403"));
  // Neither upload request got as far as the HTTP client: one was refused for its token, the other
  // for its URL.
  EXPECT_EQ(platform.http.requestCount(), 0u);

  // The main loop first creates the engine, then assembles the document.
  std::thread main([this] { loop.runMain(); });
  // The reply depends on work done by the main loop, so that loop runs on another thread while
  // this one waits. Calling runMain() here instead would leave no one to send the request.
  const auto snapshot = get("/api/snapshot", delegate.token());
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->find("\"processes\":{\"cpu\":"), std::string::npos);
  loop.stopMain();
  main.join();
}

} // namespace
} // namespace twk
