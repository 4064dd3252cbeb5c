// The helper's own CPU cost while it is being used: a client polling the
// snapshot once a second (the real twkctl, one run per poll) and a
// Prometheus-style scrape of "/metrics" every 15 s, set against the same
// helper left alone. Both helpers run side by side for the same time, each
// on its own port and container, so machine load falls on both alike; each
// one's CPU time (user + system, all threads) comes from wait4 after
// SIGTERM.
//
//   service_cost_bench [--seconds S]     (default 60)
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using twk::testing::ChildProcess;

// One scrape as Prometheus sends it; true on a 200 answer.
bool scrape(std::uint16_t port, const std::string &token) {
  const auto reply = twk::testing::exchange(
      port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
            "Bearer " +
                token + "\r\nAccept: text/plain\r\n\r\n");
  return reply && reply->starts_with("HTTP/1.1 200 OK");
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);

  twk::testing::TempDir aloneDir;
  twk::testing::TempDir usedDir;
  const std::uint16_t alonePort = twk::testing::freePort();
  const std::uint16_t usedPort = twk::testing::freePort();
  ChildProcess alone;
  ChildProcess used;
  // Each is serving once this returns.
  const auto aloneToken =
      twk::testing::startHelper(alone, aloneDir.path(), alonePort);
  const auto token = twk::testing::startHelper(used, usedDir.path(), usedPort);
  if (!aloneToken || !token) {
    std::fprintf(stderr, "could not start the helpers\n");
    return 1;
  }
  const auto clientEnv =
      twk::testing::helperEnvironment(usedDir.path(), usedPort);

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
      const auto r =
          twk::testing::runClient({"snapshot"}, clientEnv, usedDir.path());
      clientSeconds += r.cpuSeconds;
      ++polls;
      failedPolls += r.status != 0;
      nextPoll += 1s;
    }
    std::this_thread::sleep_until(std::min(nextPoll, nextScrape));
  }
  alone.terminate();
  used.terminate();

  std::printf("service_cost_bench: %.0f s side by side\n", seconds);
  std::printf("  helper alone                      %.3f s CPU (%.2f%%)\n",
              alone.cpuSeconds, 100 * alone.cpuSeconds / seconds);
  std::printf("  helper polled 1/s, scraped 1/15 s %.3f s CPU (%.2f%%)\n",
              used.cpuSeconds, 100 * used.cpuSeconds / seconds);
  std::printf("  ratio used/alone                  %.3f\n",
              used.cpuSeconds / alone.cpuSeconds);
  std::printf("  polls %d (%d failed), scrapes %d (%d failed); the client's "
              "own CPU %.3f s\n",
              polls, failedPolls, scrapes, failedScrapes, clientSeconds);
  return 0;
}
