// The client binary against a helper the test starts on a port of its own,
// reading a fixture machine: each command's output, the error paths and
// their exit statuses, and the live view in a pseudo-terminal.
#include "ctl/CtlCommand.h"
#include "display/Format.h"
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

// One helper for the whole suite: a laptop's counters and a few processes.
class TwkctlEndToEnd : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const fs::path root = dir_->path() / "machine";
    const fs::path fixtures = TWK_FIXTURES_DIR;
    const auto options = fs::copy_options::recursive |
                         fs::copy_options::copy_symlinks |
                         fs::copy_options::overwrite_existing;
    fs::create_directories(root / "proc");
    fs::copy(fixtures / "hybrid-x86-laptop", root, options);
    fs::copy(fixtures / "top_processes" / "proc", root / "proc", options);
    port_ = testing::freePort();
    helper_ = new ChildProcess;
    token_ = testing::startHelper(*helper_, dir_->path(), port_,
                                  {"TWK_PROC_ROOT=" + (root / "proc").string(),
                                   "TWK_SYS_ROOT=" + (root / "sys").string()});
  }
  static void TearDownTestSuite() {
    delete helper_;
    delete dir_;
  }

  void SetUp() override {
    ASSERT_TRUE(token_) << readWholeFile(dir_->path() / "helper.log");
  }

  // The client's environment for this helper.
  static std::vector<std::string> env() {
    return testing::helperEnvironment(dir_->path(), port_);
  }
  static testing::ClientResult run(const std::vector<std::string> &args) {
    return testing::runClient(args, env(), dir_->path());
  }
  // A command run until the helper has sampled and ranked (the first pass
  // comes at the next whole second).
  static testing::ClientResult runSampled(const std::vector<std::string> &args,
                                          const std::string &needle) {
    testing::ClientResult r;
    const auto end = std::chrono::steady_clock::now() + 10s;
    do {
      r = run(args);
      if (r.status == 0 && r.out.find(needle) != std::string::npos)
        break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return r;
  }

  static TempDir *dir_;
  static ChildProcess *helper_;
  static std::uint16_t port_;
  static std::optional<std::string> token_;
};

TempDir *TwkctlEndToEnd::dir_ = nullptr;
ChildProcess *TwkctlEndToEnd::helper_ = nullptr;
std::uint16_t TwkctlEndToEnd::port_ = 0;
std::optional<std::string> TwkctlEndToEnd::token_;

TEST_F(TwkctlEndToEnd, SnapshotAsJsonAndReadable) {
  // Until the first pass the snapshot holds defaults.
  const auto json = runSampled(
      {"snapshot"}, "\"totalBytes\":" + std::to_string(16080604ull * 1024));
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  // The fixture laptop: 16080604 kB of memory.
  EXPECT_EQ(doc["memory"]["totalBytes"], 16080604ull * 1024);
  EXPECT_TRUE(doc["processes"]["cpu"].is_array());

  const auto pretty = run({"snapshot", "--pretty"});
  ASSERT_EQ(pretty.status, 0) << pretty.err;
  // In the settings' language, Chinese by default.
  EXPECT_NE(pretty.out.find("\n内存 "), std::string::npos) << pretty.out;
  EXPECT_NE(pretty.out.find(" / 15.3 GiB ("), std::string::npos) << pretty.out;
  EXPECT_NE(pretty.out.find("\n电池 "), std::string::npos) << pretty.out;
}

TEST_F(TwkctlEndToEnd, TopPerCategory) {
  const auto memory = runSampled({"top", "memory"}, "Photo Sync Helper");
  ASSERT_EQ(memory.status, 0) << memory.err;
  EXPECT_TRUE(memory.out.starts_with("PID     NAME"));
  // Its resident set in the fixture is 100 MiB.
  EXPECT_NE(memory.out.find("812     Photo Sync Helper"), std::string::npos)
      << memory.out;
  EXPECT_NE(memory.out.find("100.0 MiB"), std::string::npos) << memory.out;

  const auto cpu = run({"top"});
  ASSERT_EQ(cpu.status, 0);
  EXPECT_NE(cpu.out.find("Photo Sync Helper"), std::string::npos) << cpu.out;
  EXPECT_EQ(run({"top", "disk"}).status, 0);

  const auto bad = run({"top", "fans"});
  EXPECT_EQ(bad.status, kCtlUsage);
  EXPECT_NE(bad.err.find("unknown category fans"), std::string::npos);
}

// The client's environment with its own settings file.
std::vector<std::string> withSettings(std::vector<std::string> environment,
                                      const fs::path &defaults) {
  for (auto &e : environment)
    if (e.starts_with("TWK_DEFAULTS_FILE="))
      e = "TWK_DEFAULTS_FILE=" + defaults.string();
  return environment;
}

TEST_F(TwkctlEndToEnd, BarFollowsTheSettingsFile) {
  TempDir settings;
  const auto defaults = settings.write("defaults.json", R"({
      "language": "en", "metricOrder": ["memoryUsage", "battery"],
      "enabledMetrics": ["cpuUsage", "memoryUsage", "battery", "gpuUsage"]})");
  const auto environment = withSettings(env(), defaults);
  testing::ClientResult plain;
  const auto end = std::chrono::steady_clock::now() + 10s;
  do {
    plain = testing::runClient({"bar"}, environment, dir_->path());
    if (plain.status == 0 && plain.out.find("MEM    —") == std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The user's order first, then the others in case order; the fixture
  // laptop's battery and memory, and no GPU reading.
  // Each segment must be there: a missing one would sort last.
  std::vector<std::size_t> at;
  for (const char *segment : {"MEM  ", "  BAT  ", "  CPU  ", "  GPU "}) {
    at.push_back(plain.out.find(segment));
    EXPECT_NE(at.back(), std::string::npos) << segment << " in " << plain.out;
  }
  EXPECT_EQ(at.front(), 0u) << plain.out;
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << plain.out;
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);

  const auto waybar =
      testing::runClient({"bar", "--waybar"}, environment, dir_->path());
  ASSERT_EQ(waybar.status, 0) << waybar.err;
  const auto j = nlohmann::json::parse(waybar.out);
  EXPECT_TRUE(j["text"].get<std::string>().starts_with("MEM  "));
  EXPECT_NE(j["tooltip"].get<std::string>().find("\nMEM "), std::string::npos)
      << j["tooltip"];
  EXPECT_TRUE(j["class"] == "normal" || j["class"] == "warning" ||
              j["class"] == "critical");
}

// Usage on standard output with status 0, the version, and a port that is
// not one as a configuration error in every command and in the helper.
TEST_F(TwkctlEndToEnd, HelpVersionAndABadPort) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{
           {"--help"},
           {"-h"},
           {"help"},
           {"snapshot", "--help"},
           {"bar", "-h"},
           {"bar", "--waybar", "--help"},
           {"top", "--help"},
           {"watch", "--help"},
           {"diagnostics", "-h"},
           {"--timeout", "1", "bar", "--help"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    auto environment = env();
    // Help needs no helper, not even a valid port.
    std::erase_if(environment, [](const std::string &e) {
      return e.starts_with("TWK_HTTP_PORT=");
    });
    environment.push_back("TWK_HTTP_PORT=abc");
    const auto r = testing::runClient(args, environment, dir_->path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: twkctl")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  const auto version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("twkctl ")) << version.out;

  for (const char *port : {"abc", "0", "65536", "-5", ""}) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"snapshot"},
                                               {"bar"},
                                               {"bar", "--waybar"},
                                               {"bar", "--i3bar"},
                                               {"watch"}}) {
      SCOPED_TRACE(std::string(port) + " " + args[0] +
                   (args.size() > 1 ? " " + args[1] : ""));
      auto environment = env();
      std::erase_if(environment, [](const std::string &e) {
        return e.starts_with("TWK_HTTP_PORT=");
      });
      environment.push_back(std::string("TWK_HTTP_PORT=") + port);
      const auto r = testing::runClient(args, environment, dir_->path());
      EXPECT_EQ(r.status, kCtlUsage);
      EXPECT_NE(r.err.find("is not a port number (1 to 65535)"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }

  for (const auto &[args, want] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--help"}, "usage: twkhelper"}, {{"--version"}, "twkhelper "}}) {
    ChildProcess helper;
    const auto log = dir_->path() / "helper-args.log";
    ASSERT_TRUE(helper.spawn(TWK_HELPER_BINARY, args, env(), log));
    EXPECT_EQ(helper.wait(10s), 0);
    EXPECT_TRUE(readWholeFile(log).starts_with(want)) << readWholeFile(log);
  }
  ChildProcess badPort;
  auto environment = testing::helperEnvironment(dir_->path(), 1);
  std::erase_if(environment, [](const std::string &e) {
    return e.starts_with("TWK_HTTP_PORT=");
  });
  environment.push_back("TWK_HTTP_PORT=abc");
  const auto log = dir_->path() / "helper-badport.log";
  ASSERT_TRUE(badPort.spawn(TWK_HELPER_BINARY, {}, environment, log));
  const int status = badPort.wait(10s);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "the helper started on a bad port";
  EXPECT_NE(readWholeFile(log).find("[TWKHelper] cannot start: "
                                    "TWK_HTTP_PORT=\"abc\" is not a port "
                                    "number (1 to 65535)"),
            std::string::npos)
      << readWholeFile(log);
}

// A port that takes the connection and never answers: every command ends
// at its deadline, which --timeout changes before or after the command;
// the one-shot waybar object says the helper is down and exits 0.
TEST_F(TwkctlEndToEnd, DeadlinesAgainstAListenerThatNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length),
            0);
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  ASSERT_EQ(::listen(listener, 64), 0);
  const auto environment =
      testing::helperEnvironment(dir_->path(), ntohs(address.sin_port));
  const struct {
    std::vector<std::string> args;
    int status;
    std::chrono::milliseconds atLeast;
  } kCases[] = {
      {{"bar"}, kCtlNotRunning, 1900ms},
      {{"--timeout", "0.3", "snapshot"}, kCtlNotRunning, 250ms},
      {{"snapshot", "--timeout", "0.3"}, kCtlNotRunning, 250ms},
      {{"top", "--timeout=0.3"}, kCtlNotRunning, 250ms},
      {{"--timeout", "0.3", "bar", "--waybar"}, kCtlOk, 250ms},
      {{"--timeout", "0", "bar"}, kCtlUsage, 0ms},
      {{"--timeout", "soon", "bar"}, kCtlUsage, 0ms},
      {{"bar", "--timeout"}, kCtlUsage, 0ms},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto start = std::chrono::steady_clock::now();
    const auto r = testing::runClient(c.args, environment, dir_->path());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_GE(took, c.atLeast);
    // Far below the 15 s a client without its own deadline would take.
    EXPECT_LT(took, 10s);
    if (c.status == kCtlNotRunning) {
      EXPECT_NE(r.err.find("did not answer within"), std::string::npos)
          << r.err;
    }
    if (c.status == kCtlOk) {
      const auto j = nlohmann::json::parse(r.out);
      EXPECT_EQ(j["class"], "disconnected");
    }
  }
  ::close(listener);
}

TEST_F(TwkctlEndToEnd, DiagnosticsPrintsTheReportOrSaysWhyNot) {
  const auto r = run({"diagnostics"});
  if (r.status == 0) {
    EXPECT_FALSE(r.out.empty());
  } else {
    // A helper without the diagnostics routes.
    EXPECT_EQ(r.status, kCtlUnexpectedAnswer);
    EXPECT_NE(r.err.find("has no route /api/diagnostics"), std::string::npos)
        << r.err;
  }
}

TEST_F(TwkctlEndToEnd, ErrorsHaveTheirOwnExitStatus) {
  TempDir other;
  const auto writeToken = [&](const std::string &token) {
    other.write("group/helper-token", token);
  };
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::function<std::vector<std::string>()> env;
    int status;
    std::string message;
  } kCases[] = {
      {"no command", {}, env, kCtlUsage, "no command given"},
      {"unknown command", {"reboot"}, env, kCtlUsage, "unknown command reboot"},
      {"unknown option",
       {"snapshot", "--ugly"},
       env,
       kCtlUsage,
       "unknown option --ugly"},
      {"no helper on the port",
       {"snapshot"},
       [] { return testing::helperEnvironment(dir_->path(), 9); },
       kCtlNotRunning,
       "the helper is not running"},
      {"no token file",
       {"bar"},
       [&] { return testing::helperEnvironment(other.path(), port_); },
       kCtlTokenUnreadable,
       "cannot read the token"},
      {"wrong token",
       {"bar"},
       [&] {
         writeToken("not-the-token\n");
         return testing::helperEnvironment(other.path(), port_);
       },
       kCtlTokenRefused,
       "refused the token"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto r = testing::runClient(c.args, c.env(), dir_->path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// A port that answers, but not as the helper would.
TEST_F(TwkctlEndToEnd, APortThatAnswersSomethingElse) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length),
            0);
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  ::listen(listener, 8);
  const std::uint16_t port = ntohs(address.sin_port);
  const struct {
    const char *name;
    std::string answer;
  } kAnswers[] = {
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"another server", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"},
      {"HTML", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n<html"},
  };
  for (const auto &a : kAnswers) {
    SCOPED_TRACE(a.name);
    std::thread server([&] {
      const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        return;
      char buffer[4096];
      (void)::recv(c, buffer, sizeof buffer, 0);
      (void)::send(c, a.answer.data(), a.answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    });
    const auto r = testing::runClient(
        {"snapshot"}, testing::helperEnvironment(dir_->path(), port),
        dir_->path());
    server.join();
    EXPECT_EQ(r.status, kCtlUnexpectedAnswer) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  ::close(listener);
}

// twkctl watch in a pseudo-terminal of a given size: what it draws, and
// how soon it ends once told to.
class PtyWatch {
public:
  PtyWatch(std::vector<std::string> environment, unsigned short cols,
           unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    environment.push_back("TERM=xterm");
    std::vector<char *> envp;
    for (auto &e : environment)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = TWK_CTL_BINARY;
    std::string command = "watch";
    char *argv[] = {binary.data(), command.data(), nullptr};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::execve(binary.c_str(), argv, envp.data());
      ::_exit(127);
    }
  }
  ~PtyWatch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads what the view writes until `done` says so or time runs out.
  template <typename Done>
  void readUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        char buffer[8192];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
          break;
        screen.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Frames drawn so far: each starts at the cursor's home.
  std::size_t frames() const { return count("\x1b[H"); }
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (auto at = screen.find(needle); at != std::string::npos;
         at = screen.find(needle, at + 1))
      ++n;
    return n;
  }
  // Sends `key` and waits up to `limit` for the view to end; its exit
  // status, or -1 when it did not end.
  int press(char key, std::chrono::milliseconds limit) {
    if (::write(master_, &key, 1) != 1)
      return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        readUntil([] { return false; }, 100ms);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      readUntil([] { return false; }, 20ms);
    }
    return -1;
  }

  std::string screen;

private:
  int master_ = -1;
  pid_t pid_ = -1;
};

// The live view: refreshes, the fixture's processes, q quits and hands the
// terminal back.
TEST_F(TwkctlEndToEnd, WatchRefreshesAndQuitsOnQ) {
  TempDir settings;
  // Refresh every 0.2 s.
  PtyWatch watch(
      withSettings(
          env(), settings.write("defaults.json", R"({"updateInterval": 0.2})")),
      100, 30);
  ASSERT_TRUE(watch.started());
  watch.readUntil([&] { return watch.count("Photo Sync Helper") >= 3; }, 10s);
  EXPECT_GE(watch.count("Photo Sync Helper"), 3u) << watch.screen;
  // The alternate screen, and the fixture's busiest process.
  EXPECT_NE(watch.screen.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(watch.screen.find("Photo Sync Helper"), std::string::npos);
  EXPECT_EQ(watch.press('q', 5s), 0) << "watch did not quit on q";
  // The terminal is handed back: cursor shown, main screen restored.
  EXPECT_NE(watch.screen.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
}

// At the helper's own interval whatever the terminal's size, a few frames a
// second at most whatever the settings say, and q or Ctrl-C at once even
// while a request waits on a port that never answers.
TEST_F(TwkctlEndToEnd, WatchKeepsTheCadenceAndAnswersKeys) {
  TempDir settings;
  const auto everySecond = settings.write("second.json", "{}");
  for (const auto &[cols, rows] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    PtyWatch watch(withSettings(env(), everySecond),
                   static_cast<unsigned short>(cols),
                   static_cast<unsigned short>(rows));
    ASSERT_TRUE(watch.started());
    watch.readUntil([&] { return watch.frames() >= 1; }, 10s);
    const std::size_t first = watch.frames();
    watch.readUntil([] { return false; }, 3500ms);
    const std::size_t more = watch.frames() - first;
    // About three passes of the helper in 3.5 s.
    EXPECT_GE(more, 2u);
    EXPECT_LE(more, 6u);
    EXPECT_EQ(watch.press('q', 2s), 0);
  }

  // An interval of 1e300 seconds neither spins nor stalls the keys.
  {
    PtyWatch watch(
        withSettings(env(), settings.write("absurd.json",
                                           R"({"updateInterval": 1e300})")),
        80, 24);
    watch.readUntil([] { return false; }, 1500ms);
    EXPECT_GE(watch.frames(), 1u);
    EXPECT_LE(watch.frames(), 3u);
    EXPECT_EQ(watch.press('q', 1s), 0);
  }

  // A port that takes the connection and never answers.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length),
            0);
  ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
  ASSERT_EQ(::listen(listener, 64), 0);
  for (const char key : {'q', '\x03'}) {
    PtyWatch watch(
        testing::helperEnvironment(dir_->path(), ntohs(address.sin_port)), 80,
        24);
    // Started, and its first request out.
    watch.readUntil([&] { return watch.frames() >= 1; }, 5s);
    EXPECT_EQ(watch.press(key, 1s), 0) << static_cast<int>(key);
  }
  ::close(listener);
}

// The live view's sparklines at 80x24: full from the helper's history in
// the very first frame, one block longer after the next passes, every line
// within the terminal.
TEST_F(TwkctlEndToEnd, WatchSparklinesStartFromTheHistoryAt80x24) {
  // A few passes in the helper's history first.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    const auto reply = testing::exchange(
        port_,
        "GET /api/history HTTP/1.1\r\nX-TWK-Token: " + *token_ + "\r\n\r\n");
    if (reply && reply->find("\"cpu.totalUsage\":[[") != std::string::npos &&
        nlohmann::json::parse(reply->substr(reply->find("\r\n\r\n") +
                                            4))["series"]["cpu.totalUsage"]
                .size() >= 3)
      break;
    std::this_thread::sleep_for(100ms);
  }
  TempDir settings;
  PtyWatch watch(
      withSettings(env(), settings.write("d.json", R"({"language":"en"})")), 80,
      24);
  ASSERT_TRUE(watch.started());
  // Frame n: from the last home before its n-th "clear to the end", each
  // line up to its "clear line".
  const auto frame = [&](std::size_t n) {
    std::size_t stop = 0;
    for (std::size_t i = 0; i <= n; ++i)
      stop = watch.screen.find("\x1b[J", i == 0 ? 0 : stop + 1);
    std::size_t from = watch.screen.rfind("\x1b[H", stop) + 3;
    std::vector<std::string> lines;
    while (from < stop) {
      const auto cut = watch.screen.find("\x1b[K", from);
      if (cut == std::string::npos || cut > stop)
        break;
      lines.push_back(watch.screen.substr(from, cut - from));
      from = watch.screen.find_first_not_of("\r\n", cut + 3);
    }
    return lines;
  };
  const auto blocks = [](const std::string &line) {
    std::size_t n = 0;
    for (std::string_view b : {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"})
      for (auto at = line.find(b); at != std::string::npos;
           at = line.find(b, at + 1))
        ++n;
    return n;
  };
  const auto graphLine = [&](const std::vector<std::string> &lines) {
    for (const auto &line : lines)
      if (line.starts_with("CPU   ") &&
          line.find("MEM   ") != std::string::npos)
        return line;
    return std::string();
  };
  watch.readUntil([&] { return watch.count("\x1b[J") >= 1; }, 10s);
  const auto first = frame(0);
  ASSERT_FALSE(first.empty()) << watch.screen;
  EXPECT_LE(first.size(), 24u);
  for (const auto &line : first)
    EXPECT_LE(textCells(line), 80u) << line;
  const std::string graphs = graphLine(first);
  std::string shown;
  for (const auto &line : first)
    shown += line + "\n";
  ASSERT_FALSE(graphs.empty()) << shown;
  const std::size_t before = blocks(graphs);
  // CPU and memory, each with the history's passes.
  EXPECT_GE(before, 2u * 3) << graphs;
  std::size_t labels = 0;
  for (const auto &line : first)
    for (const char *label : {"NET   ", "DISK  ", "GPU   ", "PWR   "})
      labels += line.find(label) != std::string::npos;
  EXPECT_EQ(labels, 4u) << watch.screen;

  // Two more passes: the graphs grow (until they fill their cells).
  watch.readUntil([&] { return watch.count("\x1b[J") >= 3; }, 10s);
  ASSERT_GE(watch.count("\x1b[J"), 3u);
  EXPECT_GT(blocks(graphLine(frame(watch.count("\x1b[J") - 1))), before);
  EXPECT_EQ(watch.press('q', 5s), 0);
}

} // namespace
} // namespace twk
