// The helper's own CPU cost while it is being used: a client polling the
// snapshot once a second (the real twkctl, one run per poll) and a
// Prometheus-style scrape of "/metrics" every 15 s, set against the same
// helper left alone. Both helpers run side by side for the same time, each
// on its own port and container, so machine load falls on both alike; each
// one's CPU time (user + system, all threads) comes from wait4 after
// SIGTERM.
//
//   service_cost_bench [--seconds S]     (default 60)
#include "app/AccessToken.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), n);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The environment of a helper (and its client) living in `dir`.
std::vector<std::string> environmentFor(const fs::path &dir,
                                        std::uint16_t port) {
  std::vector<std::string> env = {
      "TWK_APP_GROUP_CONTAINER=" + (dir / "group").string(),
      "TWK_DEFAULTS_FILE=" + (dir / "defaults.json").string(),
      "TWK_HTTP_PORT=" + std::to_string(port),
      // The public lookup stays on loopback.
      "TWK_IP_SERVICE_URL=https://127.0.0.1:9/"};
  for (char **e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TWK_"))
      env.emplace_back(*e);
  return env;
}

pid_t spawn(const std::string &binary, std::vector<std::string> args,
            std::vector<std::string> env) {
  std::vector<char *> argv{const_cast<char *>(binary.c_str())};
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(),
                    envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double cpuSeconds(const rusage &u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Ends `pid` with SIGTERM; its CPU seconds.
double stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return cpuSeconds(usage);
}

// One scrape as Prometheus sends it; true on a 200 answer.
bool scrape(std::uint16_t port, const std::string &token) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\nAccept: text/plain\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[16384];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<std::size_t>(n));
    ok = reply.starts_with("HTTP/1.1 200 OK");
  }
  ::close(fd);
  return ok;
}

std::optional<std::string> waitForToken(const fs::path &dir) {
  for (int i = 0; i < 500; ++i) {
    if (auto t = twk::readToken(dir / "group" / "helper-token", false))
      return t;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);

  const fs::path base = fs::temp_directory_path() /
                        ("twk-service-cost-" + std::to_string(::getpid()));
  const fs::path aloneDir = base / "alone";
  const fs::path usedDir = base / "used";
  fs::create_directories(aloneDir);
  fs::create_directories(usedDir);
  const std::uint16_t alonePort = freePort();
  const std::uint16_t usedPort = freePort();

  const pid_t alone =
      spawn(TWK_HELPER_BINARY, {}, environmentFor(aloneDir, alonePort));
  const pid_t used =
      spawn(TWK_HELPER_BINARY, {}, environmentFor(usedDir, usedPort));
  const auto token = waitForToken(usedDir);
  if (alone < 0 || used < 0 || !token || !waitForToken(aloneDir)) {
    std::fprintf(stderr, "could not start the helpers\n");
    return 1;
  }

  // Both serving before the clock starts.
  bool serving = false;
  for (int i = 0; i < 500 && !serving; ++i) {
    serving =
        scrape(usedPort, *token) &&
        scrape(alonePort,
               *twk::readToken(aloneDir / "group" / "helper-token", false));
    if (!serving)
      std::this_thread::sleep_for(20ms);
  }
  if (!serving) {
    std::fprintf(stderr, "the helpers do not answer\n");
    return 1;
  }

  // Once a second the client prints the snapshot; every 15 s a scrape.
  double clientSeconds = 0;
  int polls = 0, failedPolls = 0, scrapes = 0, failedScrapes = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  auto nextPoll = start;
  auto nextScrape = start;
  while (std::chrono::steady_clock::now() < end) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextScrape) {
      ++scrapes;
      failedScrapes += !scrape(usedPort, *token);
      nextScrape += 15s;
    }
    if (now >= nextPoll) {
      const pid_t client = spawn(TWK_CTL_BINARY, {"snapshot"},
                                 environmentFor(usedDir, usedPort));
      int status = 0;
      rusage usage{};
      ::wait4(client, &status, 0, &usage);
      clientSeconds += cpuSeconds(usage);
      ++polls;
      failedPolls += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      nextPoll += 1s;
    }
    std::this_thread::sleep_until(std::min(nextPoll, nextScrape));
  }
  const double aloneCpu = stop(alone);
  const double usedCpu = stop(used);
  std::error_code ignored;
  fs::remove_all(base, ignored);

  std::printf("service_cost_bench: %.0f s side by side\n", seconds);
  std::printf("  helper alone                      %.3f s CPU (%.2f%%)\n",
              aloneCpu, 100 * aloneCpu / seconds);
  std::printf("  helper polled 1/s, scraped 1/15 s %.3f s CPU (%.2f%%)\n",
              usedCpu, 100 * usedCpu / seconds);
  std::printf("  ratio used/alone                  %.3f\n", usedCpu / aloneCpu);
  std::printf("  polls %d (%d failed), scrapes %d (%d failed); the client's "
              "own CPU %.3f s\n",
              polls, failedPolls, scrapes, failedScrapes, clientSeconds);
  return 0;
}
