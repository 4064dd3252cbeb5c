// The real helper binary on a port of its own: the snapshot document a
// client with the token gets, and a clean exit on SIGTERM.
#include "support/TcpClient.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

extern char **environ;

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::readWholeFile;
using testing::TempDir;

// A port nobody listens on right now.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr *>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The helper as a child process; killed if the test ends early.
struct Helper {
  ~Helper() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool spawn(const std::vector<std::string> &extraEnv,
             const std::filesystem::path &output) {
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TWK_"))
        env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = TWK_HELPER_BINARY;
    char *argv[] = {binary.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv,
                                 envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
  }
  // The exit status after SIGTERM, or -1.
  int terminate() {
    ::kill(pid, SIGTERM);
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, 0);
    pid = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Runs the helper with its container, settings and output in `dir`, on
  // `port`.
  bool spawnIn(const std::filesystem::path &dir, std::uint16_t port) {
    return spawn({"TWK_APP_GROUP_CONTAINER=" + (dir / "group").string(),
                  "TWK_DEFAULTS_FILE=" + (dir / "defaults.json").string(),
                  "TWK_HTTP_PORT=" + std::to_string(port),
                  // The public lookup goes to a closed loopback port, never off
                  // the machine.
                  "TWK_IP_SERVICE_URL=https://127.0.0.1:9/"},
                 dir / "output.log");
  }
  pid_t pid = -1;
};

TEST(HelperEndToEndTest, SnapshotDocumentOverTheTokenGuardedPort) {
  TempDir dir;
  const auto container = dir.path() / "group";
  const std::uint16_t port = freePort();
  Helper helper;
  ASSERT_TRUE(helper.spawnIn(dir.path(), port));

  // Up once the token is written and the port answers.
  std::optional<std::string> reply;
  const auto end = std::chrono::steady_clock::now() + 20s;
  std::string token;
  while (std::chrono::steady_clock::now() < end) {
    token = readWholeFile(container / "helper-token");
    if (!token.empty()) {
      reply = testing::exchange(
          port,
          "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: " + token + "\r\n\r\n");
      if (reply && !reply->empty())
        break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(reply && !reply->empty())
      << readWholeFile(dir.path() / "output.log");
  ASSERT_TRUE(reply->starts_with("HTTP/1.1 200 OK\r\n")) << *reply;

  const auto json =
      nlohmann::ordered_json::parse(reply->substr(reply->find("\r\n\r\n") + 4));
  std::vector<std::string> keys;
  for (const auto &[key, value] : json.items())
    keys.push_back(key);
  ASSERT_EQ(keys.size(), 12u) << json.dump();
  EXPECT_EQ(keys.back(), "processes");
  std::vector<std::string> categories;
  for (const auto &[key, rows] : json["processes"].items()) {
    categories.push_back(key);
    EXPECT_TRUE(rows.is_array());
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"cpu", "gpu", "memory",
                                                  "disk", "network", "power"}));
  EXPECT_EQ(testing::exchange(port, "GET /api/ping HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n{}");

  EXPECT_EQ(helper.terminate(), 0);
  const std::string output = readWholeFile(dir.path() / "output.log");
  EXPECT_NE(
      output.find("[TWKHelper] starting on 127.0.0.1:" + std::to_string(port)),
      std::string::npos)
      << output;
  EXPECT_NE(output.find("[TWKHelper] ready"), std::string::npos);
}

TEST(HelperEndToEndTest, SigtermWithRequestsInFlightEndsTheHelperPromptly) {
  TempDir dir;
  const auto container = dir.path() / "group";
  const std::uint16_t port = freePort();
  Helper helper;
  ASSERT_TRUE(helper.spawnIn(dir.path(), port));
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end &&
         !testing::exchange(port, "GET /api/ping HTTP/1.1\r\n\r\n"))
    std::this_thread::sleep_for(20ms);
  const std::string token = readWholeFile(container / "helper-token");
  ASSERT_FALSE(token.empty());

  // Clients keep snapshot requests in flight through the signal.
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      while (!stop)
        testing::exchange(
            port,
            "GET /api/snapshot HTTP/1.1\r\nX-TWK-Token: " + token + "\r\n\r\n",
            1s);
    });
  std::this_thread::sleep_for(300ms);
  const auto signalled = std::chrono::steady_clock::now();
  const int status = helper.terminate();
  const auto took = std::chrono::steady_clock::now() - signalled;
  stop = true;
  for (auto &c : clients)
    c.join();
  EXPECT_EQ(status, 0) << readWholeFile(dir.path() / "output.log");
  EXPECT_LT(took, 2s);
}

} // namespace
} // namespace twk
