// What the status-bar client costs: one long-lived `twkctl bar --waybar
// --follow` against a loop that runs `twkctl bar --waybar` once a second,
// both against one helper sampling every second, side by side for the
// same time. Each client's CPU time (user + system) comes from wait4; the
// loop's is the sum over its runs. Prints CPU milliseconds per second of
// each and their ratio (the stream should cost at most a tenth of the
// loop). The stream's figure is given twice: over its whole life, start
// included, and running only (its on-CPU time from /proc/PID/schedstat
// between its first line and the end), which is what a stream that stays
// in the bar for a session costs. The stream follows the helper's stream
// route (one request, a line per pass); the loop makes one request per run.
// Both run in private network, pid and mount namespaces when the bench may
// make them (as root), so nothing else on the machine reaches the helper.
//
//   bar_client_bench [--seconds S]     (default 30)
#include "PrivateNamespaces.h"
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <sched.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using twk::testing::ChildProcess;

// The process's time on a CPU so far, in seconds; 0 when unreadable.
double onCPUSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

std::size_t linesIn(const std::filesystem::path &file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    ++n;
  return n;
}

int runBench(double seconds) {
  twk::testing::TempDir dir;
  dir.write("defaults.json",
            R"({"updateInterval": 1, "enabledMetrics": ["loadIndex",)"
            R"( "cpuUsage", "memoryUsage", "network", "clock"]})");
  const std::uint16_t port = twk::testing::freePort();
  ChildProcess helper;
  if (!twk::testing::startHelper(helper, dir.path(), port)) {
    std::fprintf(stderr, "could not start the helper\n");
    return 1;
  }
  const auto env = twk::testing::helperEnvironment(dir.path(), port);

  ChildProcess stream;
  const auto streamOut = dir.path() / "stream.out";
  if (!stream.spawn(TWK_CTL_BINARY, {"bar", "--waybar", "--follow"}, env,
                    streamOut, dir.path() / "stream.err")) {
    std::fprintf(stderr, "could not start the stream\n");
    return 1;
  }
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       linesIn(streamOut) == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  const double streamAtStart = onCPUSeconds(stream.pid);
  double loopSeconds = 0;
  int runs = 0, failed = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (auto next = start; next < end; next += 1s) {
    std::this_thread::sleep_until(next);
    const auto r =
        twk::testing::runClient({"bar", "--waybar"}, env, dir.path());
    loopSeconds += r.cpuSeconds;
    ++runs;
    failed += r.status != 0;
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const double streamRunning = onCPUSeconds(stream.pid) - streamAtStart;
  stream.terminate();
  const std::size_t lines = linesIn(streamOut);

  const double streamPerSecond = stream.cpuSeconds / elapsed * 1000;
  const double runningPerSecond = streamRunning / elapsed * 1000;
  const double loopPerSecond = loopSeconds / elapsed * 1000;
  std::printf("%.0f s, helper every 1 s\n", elapsed);
  std::printf("bar --waybar --follow  %7.3f ms CPU per second  (%zu lines)\n",
              streamPerSecond, lines);
  std::printf("bar --waybar each 1 s  %7.3f ms CPU per second  (%d runs, "
              "%d failed)\n",
              loopPerSecond, runs, failed);
  std::printf("  of which running      %7.3f ms CPU per second  (start "
              "left out)\n",
              runningPerSecond);
  std::printf("stream / loop          %7.3f  (running only %.3f)\n",
              loopPerSecond > 0 ? streamPerSecond / loopPerSecond : 0.0,
              loopPerSecond > 0 ? runningPerSecond / loopPerSecond : 0.0);
  return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  double seconds = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[++i]);
  if (::unshare(CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) != 0) {
    std::printf("(not in private namespaces: %s; needs root)\n",
                std::strerror(errno));
    return runBench(seconds);
  }
  std::printf("in private network, pid and mount namespaces\n");
  std::fflush(stdout);
  // The next child is the namespace's first process.
  const pid_t first = ::fork();
  if (first < 0)
    return EXIT_FAILURE;
  if (first == 0) {
    int status = EXIT_FAILURE;
    if (twk::bench::setUpPrivateNamespaces())
      status = runBench(seconds);
    else
      std::fprintf(stderr, "cannot set up the namespaces: %s\n",
                   std::strerror(errno));
    std::fflush(stdout);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(first, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}
