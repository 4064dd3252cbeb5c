// CPU time of one process-sampler tick, with the GPU reader's two readings
// of the same two seconds, on a machine of 400 processes (20 descriptors
// each) written as a tree under a temporary directory: once with 50 of
// the processes holding a DRM client (a render node link and its fdinfo
// with engine counters that advance every tick) and once with the same
// descriptors naming /dev/null instead. Both trees are timed side by side
// in one run, alternating, and the ratio printed.
#include "platform/linux/devices/LinuxDRMClients.h"
#include "platform/linux/devices/LinuxRegistry.h"
#include "platform/linux/processes/LinuxCommandRunner.h"
#include "platform/linux/processes/LinuxTaskCounters.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"
#include "readers/GPUReader.h"

#include "BenchTiming.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 400;
constexpr int kDescriptors = 20;
constexpr int kClients = 50;
constexpr int kRounds = 41;

void write(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string fdinfo(int client, std::uint64_t ns) {
  return "pos:\t0\nflags:\t02100002\nmnt_id:\t25\ndrm-driver:\ti915\n"
         "drm-pdev:\t0000:00:02.0\ndrm-client-id:\t" +
         std::to_string(client) + "\ndrm-engine-render:\t" +
         std::to_string(ns) +
         " ns\ndrm-engine-copy:\t0 ns\ndrm-engine-video:\t0 ns\n"
         "drm-engine-capacity-video:\t2\ndrm-engine-video-enhance:\t0 ns\n"
         "drm-total-system0:\t12 MiB\ndrm-resident-system0:\t12 MiB\n";
}

// A machine under `root`; `drm` decides whether the clients' descriptors
// are DRM devices.
void writeMachine(const fs::path &root, bool drm) {
  write(root / "proc/uptime", "100000.00 390000.00\n");
  fs::create_directories(root / "proc/net");
  for (const char *t : {"tcp", "tcp6", "udp", "udp6", "unix", "netlink"})
    write(root / "proc/net" / t, "header\n");
  write(root / "sys/class/drm/card0/dev", "226:0\n");
  write(root / "sys/class/drm/card0/device/uevent",
        "DRIVER=i915\nPCI_SLOT_NAME=0000:00:02.0\n");
  write(root / "sys/class/drm/card0/gt_act_freq_mhz", "1100\n");
  write(root / "sys/class/drm/renderD128/dev", "226:128\n");
  fs::create_directories(root / "sys/dev/char");
  fs::create_directory_symlink("../../class/drm/card0",
                               root / "sys/dev/char/226:0");
  fs::create_directory_symlink("../../class/drm/renderD128",
                               root / "sys/dev/char/226:128");
  fs::create_directory_symlink("../card0/device",
                               root / "sys/class/drm/renderD128/device");
  for (int p = 0; p < kProcesses; ++p) {
    const int pid = 1000 + p;
    const fs::path dir = root / "proc" / std::to_string(pid);
    write(dir / "stat", std::to_string(pid) + " (worker" + std::to_string(p) +
                            ") S 1 1 1 0 -1 4194560 10 0 0 0 " +
                            std::to_string(p * 7) +
                            " 5 0 0 20 0 1 0 500 1000 100 "
                            "18446744073709551615 1 1\n");
    fs::create_directories(dir / "fd");
    for (int fd = 0; fd < kDescriptors; ++fd) {
      const bool client = p < kClients && fd == 5;
      fs::create_symlink(client && drm ? "/dev/dri/renderD128"
                                       : "/usr/lib/libfoo" + std::to_string(fd),
                         dir / "fd" / std::to_string(fd));
      write(dir / "fdinfo" / std::to_string(fd),
            client ? fdinfo(p, 0) : "pos:\t0\nflags:\t0100000\nmnt_id:\t21\n");
    }
  }
}

// The sampler and the GPU reader over one machine tree.
struct Machine {
  explicit Machine(const fs::path &root) : roots{root / "proc", root / "sys"} {}
  twk::SystemRoots roots;
  twk::DRMDescriptorTable descriptors;
  twk::LinuxDRMClients clients{roots, descriptors};
  twk::LinuxRegistry registry{roots};
  twk::GPUReader gpu{registry, &clients, &twk::SystemWallClock::instance()};
  twk::LinuxCommandRunner commands{roots, twk::SystemWallClock::instance(),
                                   &descriptors};
  twk::LinuxTaskCounters counters{roots};
  twk::EventLoop loop{1};
  twk::ProcessReader reader{
      twk::ProcessSources{commands, counters, twk::SystemWallClock::instance(),
                          [] { return 0.0; }, &clients},
      twk::tickOn(loop.makeSerialQueue())};

  // One tick, then the engine's two readings of the GPU in its period.
  std::pair<double, double> period() {
    const double start = twk::bench::threadCPUSeconds();
    reader.tick();
    const double ticked = twk::bench::threadCPUSeconds();
    gpu.read();
    gpu.read();
    return {ticked - start, twk::bench::threadCPUSeconds() - ticked};
  }
};

} // namespace

int main() {
  // In memory, as procfs and sysfs are.
  char pattern[] = "/dev/shm/twk-gpu-XXXXXX";
  if (!::mkdtemp(pattern))
    return EXIT_FAILURE;
  const fs::path base = pattern;
  writeMachine(base / "with", true);
  writeMachine(base / "without", false);

  Machine with(base / "with");
  Machine without(base / "without");
  std::vector<double> tickWith, tickWithout, gpuWith, gpuWithout;
  auto run = [](Machine &m, std::vector<double> &tick,
                std::vector<double> &gpu) {
    const auto [t, g] = m.period();
    tick.push_back(t);
    gpu.push_back(g);
  };
  for (int round = 0; round < kRounds; ++round) {
    // The clients' counters advance between ticks.
    for (int p = 0; p < kClients; ++p)
      write(base / "with/proc" / std::to_string(1000 + p) / "fdinfo/5",
            fdinfo(p, static_cast<std::uint64_t>(round) * 3'000'000 * p));
    if (round % 2 == 0) {
      run(with, tickWith, gpuWith);
      run(without, tickWithout, gpuWithout);
    } else {
      run(without, tickWithout, gpuWithout);
      run(with, tickWith, gpuWith);
    }
  }
  const auto gpuList = with.reader.cached(twk::ProcessCategory::gpu, 10);
  using twk::bench::median;
  const double ta = median(tickWith), tb = median(tickWithout);
  const double ga = median(gpuWith), gb = median(gpuWithout);
  std::printf("%d processes x %d descriptors, median of %d rounds (thread "
              "CPU time)\n",
              kProcesses, kDescriptors, kRounds);
  std::printf("                         with %d DRM clients   without\n",
              kClients);
  std::printf("  sampler tick           %8.3f ms          %8.3f ms   %.3f x\n",
              ta * 1e3, tb * 1e3, ta / tb);
  std::printf("  two GPU readings       %8.3f ms          %8.3f ms\n", ga * 1e3,
              gb * 1e3);
  std::printf("  tick + readings        %8.3f ms          %8.3f ms   %.3f x\n",
              (ta + ga) * 1e3, (tb + gb) * 1e3, (ta + ga) / (tb + gb));
  std::printf("  GPU list: %zu processes, first %s\n", gpuList.size(),
              gpuList.empty() ? "-" : gpuList.front().name.c_str());
  fs::remove_all(base);
  return EXIT_SUCCESS;
}
