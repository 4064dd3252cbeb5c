// CPU time of one process-sampler tick on this machine, beside one run each
// of the listing tools it stands in for ("ps -Aeo pcpu=,pid=,rss=,comm=" and
// "lsof -i -nP +c 0"): first at the machine's own process count, then with
// 500 extra idle processes and 2,000 extra loopback TCP connections that the
// benchmark makes and removes again. Beside it, in the same run, the tick
// with per-process energy attribution from an energy meter (a powercap tree
// the benchmark writes, two packages) against the tick without a meter.
#include "HeldFloor.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/processes/LinuxProcessList.h"
#include "platform/linux/processes/LinuxSocketList.h"
#include "platform/linux/processes/LinuxTaskCounters.h"
#include "platform/linux/processes/RunProcess.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"

#include <arpa/inet.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr int kIdleProcesses = 500;
constexpr int kConnections = 2000;

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double childrenCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval &t) {
    return static_cast<double>(t.tv_sec) +
           static_cast<double>(t.tv_usec) * 1e-6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string firstExisting(std::initializer_list<const char *> paths) {
  for (const char *p : paths)
    if (::access(p, X_OK) == 0)
      return p;
  return {};
}

std::size_t countLines(const std::string &text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Figures {
  double tick = 0, ps = 0, lsof = 0, listing = 0, sockets = 0;
  std::size_t processes = 0, socketLines = 0, lsofLines = 0;
};

Figures measure(twk::ProcessReader &reader, twk::CommandRunner &commands,
                const std::string &psPath, const std::string &lsofPath) {
  Figures f;
  reader.tick(); // the first listing of every process differs from later ones
  std::vector<double> ticks, ps, lsof;
  for (int i = 0; i < kRuns; ++i) {
    const double before = threadCpuSeconds();
    reader.tick();
    ticks.push_back(threadCpuSeconds() - before);
  }
  f.tick = median(ticks);
  // The two stand-ins alone, on instances of their own.
  twk::LinuxProcessList listing(twk::SystemRoots::fromEnvironment(),
                                twk::SystemWallClock::instance());
  twk::LinuxSocketList socketList(twk::SystemRoots::fromEnvironment());
  listing.listing();
  std::vector<double> listings, socketListings;
  for (int i = 0; i < kRuns; ++i) {
    double before = threadCpuSeconds();
    listing.listing();
    listings.push_back(threadCpuSeconds() - before);
    before = threadCpuSeconds();
    socketList.listing();
    socketListings.push_back(threadCpuSeconds() - before);
  }
  f.listing = median(listings);
  f.sockets = median(socketListings);
  f.processes = countLines(
      *commands.runProcess("/bin/ps", {"-Aceo", "pcpu=,pid=,rss=,comm="}, 5.0));
  f.socketLines = countLines(*commands.runProcess(
                      "/usr/sbin/lsof", {"-i", "-nP", "+c", "0"}, 5.0)) -
                  1;
  for (int i = 0; i < kRuns; ++i) {
    double before = childrenCpuSeconds();
    twk::runProcess(psPath, {"-Aeo", "pcpu=,pid=,rss=,comm="}, 30.0);
    ps.push_back(childrenCpuSeconds() - before);
    if (lsofPath.empty())
      continue;
    before = childrenCpuSeconds();
    const auto out = twk::runProcess(lsofPath, {"-i", "-nP", "+c", "0"}, 30.0);
    lsof.push_back(childrenCpuSeconds() - before);
    f.lsofLines = out ? countLines(*out) : 0;
  }
  f.ps = median(ps);
  f.lsof = lsof.empty() ? 0 : median(lsof);
  return f;
}

void print(const char *label, const Figures &f) {
  const double pair = f.ps + f.lsof;
  std::printf(
      "%s: %zu processes, %zu Internet socket descriptors (lsof: %zu lines)\n",
      label, f.processes, f.socketLines, f.lsofLines);
  std::printf("  tick            %8.2f ms CPU (median of %d)\n", f.tick * 1e3,
              kRuns);
  std::printf("    process listing stand-in %6.2f ms, socket listing stand-in "
              "%6.2f ms\n",
              f.listing * 1e3, f.sockets * 1e3);
  std::printf("  ps              %8.2f ms CPU\n", f.ps * 1e3);
  std::printf("  lsof            %8.2f ms CPU\n", f.lsof * 1e3);
  std::printf("  ps + lsof       %8.2f ms CPU\n", pair * 1e3);
  if (pair > 0)
    std::printf("  tick / (ps + lsof) = %.3f\n", f.tick / pair);
}

// A sys root holding only an energy meter of two packages, each with a core
// subzone; removed with the object.
struct MeterTree {
  MeterTree() {
    char pattern[] = "/tmp/twk-process-bench-XXXXXX";
    if (const char *dir = ::mkdtemp(pattern))
      path = dir;
    const struct {
      const char *id, *name;
    } kZones[] = {{"intel-rapl:0", "package-0"},
                  {"intel-rapl:0:0", "core"},
                  {"intel-rapl:1", "package-1"},
                  {"intel-rapl:1:0", "core"}};
    for (const auto &z : kZones) {
      const auto dir = path / "class/powercap" / z.id;
      std::filesystem::create_directories(dir);
      std::ofstream(dir / "name") << z.name << "\n";
      std::ofstream(dir / "max_energy_range_uj") << "262143328850\n";
      std::ofstream(dir / "energy_uj") << "123456789\n";
    }
  }
  ~MeterTree() {
    if (!path.empty())
      std::filesystem::remove_all(path);
  }
  std::filesystem::path path;
};

// Ticks of two samplers taken in turn, one whose task counters read the
// meter tree and attribute energy, one whose sys root has no meter.
void measureAttribution(twk::CommandRunner &commands,
                        const twk::WallClock &clock) {
  constexpr int kPairs = 15;
  MeterTree meter;
  twk::SystemRoots withMeter = twk::SystemRoots::fromEnvironment();
  withMeter.sys = meter.path;
  twk::SystemRoots withoutMeter = withMeter;
  withoutMeter.sys = meter.path / "none";
  twk::LinuxTaskCounters attributed(withMeter);
  twk::LinuxTaskCounters plain(withoutMeter);
  twk::EventLoop loop(1);
  twk::ProcessReader with(
      twk::ProcessSources{commands, attributed, clock, [] { return 0.0; }},
      twk::tickOn(loop.makeSerialQueue()));
  twk::ProcessReader without(
      twk::ProcessSources{commands, plain, clock, [] { return 0.0; }},
      twk::tickOn(loop.makeSerialQueue()));
  with.tick();
  without.tick();
  std::vector<double> a, b;
  for (int i = 0; i < kPairs; ++i) {
    double before = threadCpuSeconds();
    with.tick();
    a.push_back(threadCpuSeconds() - before);
    before = threadCpuSeconds();
    without.tick();
    b.push_back(threadCpuSeconds() - before);
  }
  const double ma = median(a), mb = median(b);
  std::printf("  tick with energy attribution %8.2f ms CPU, without %8.2f ms "
              "(medians of %d, in turn)\n",
              ma * 1e3, mb * 1e3, kPairs);
  if (mb > 0)
    std::printf("  with / without = %.3f\n", ma / mb);
}

// Idle children that end with the benchmark whatever happens to it.
std::vector<pid_t> startIdleProcesses(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // An idle process of the machine holds none of the sampler's
      // descriptors (its held stat files would be listed with each child).
      ::close_range(3, ~0u, 0);
      for (;;)
        ::pause();
    }
    if (pid > 0)
      pids.push_back(pid);
  }
  return pids;
}

void stopProcesses(const std::vector<pid_t> &pids) {
  for (pid_t pid : pids)
    ::kill(pid, SIGKILL);
  for (pid_t pid : pids)
    ::waitpid(pid, nullptr, 0);
}

// Loopback connections: both ends stay open in this process.
std::vector<int> openConnections(int n) {
  std::vector<int> fds;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    std::perror("listener");
    return fds;
  }
  for (int i = 0; i < n; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0 ||
        ::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      break;
    }
    const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (a < 0) {
      std::perror("accept");
      break;
    }
    fds.push_back(c);
    fds.push_back(a);
  }
  ::close(listener);
  return fds;
}

} // namespace

int main(int argc, char **argv) {
  // Optional argument: how many idle processes to add.
  const int extraProcesses =
      argc > 1 ? std::max(0, std::atoi(argv[1])) : kIdleProcesses;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  const std::string psPath = firstExisting({"/bin/ps", "/usr/bin/ps"});
  const std::string lsofPath =
      firstExisting({"/usr/sbin/lsof", "/usr/bin/lsof", "/bin/lsof"});
  if (psPath.empty()) {
    std::fprintf(stderr, "ps is not installed\n");
    return 1;
  }
  if (lsofPath.empty())
    std::printf("lsof is not installed: its column stays 0\n");

  twk::LinuxPlatform platform;
  const auto &services = platform.services();
  twk::EventLoop loop(1);
  twk::ProcessReader reader(
      twk::ProcessSources{services.commands, services.taskCounters,
                          services.clock, [] { return 0.0; }},
      twk::tickOn(loop.makeSerialQueue()));

  print("machine as it is",
        measure(reader, services.commands, psPath, lsofPath));
  measureAttribution(services.commands, services.clock);

  const auto idle = startIdleProcesses(extraProcesses);
  const auto sockets = openConnections(kConnections);
  std::printf("\nadded %zu idle processes and %zu loopback connections\n",
              idle.size(), sockets.size() / 2);
  const Figures loaded = measure(reader, services.commands, psPath, lsofPath);
  print("loaded", loaded);
  const double floor = bench::heldFloorMicroseconds();
  const double perProcess =
      loaded.tick * 1e6 /
      static_cast<double>(std::max<std::size_t>(loaded.processes, 1));
  std::printf("  tick per process %.2f us beside the held floor %.2f us "
              "(ratio %.2f)\n",
              perProcess, floor, perProcess / floor);
  measureAttribution(services.commands, services.clock);

  for (int fd : sockets)
    ::close(fd);
  stopProcesses(idle);
  return 0;
}
