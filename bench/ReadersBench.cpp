// CPU time of the CPU, memory, network and disk readers' work in one
// sampling pass on this machine, side by side with a bare loop that only
// reads the same files (no parsing, no records). Rounds of the two
// alternate so that both see the same machine; the median round counts.
//
//   readers_bench [passes-per-round] [rounds]
//
// TWK_PROC_ROOT / TWK_SYS_ROOT point it at another tree.
#include "BenchTiming.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/files/FileReader.h"
#include "readers/CPUReader.h"
#include "readers/DiskReader.h"
#include "readers/MemoryReader.h"
#include "readers/NetworkReader.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace twk;

using bench::median;
using bench::threadCPUSeconds;

// The files one pass of the four readers reads, each read once.
struct BareLoop {
  explicit BareLoop(const SystemRoots &roots)
      : files{roots.procPath("stat"),
              roots.sysPath("devices/system/cpu/online"),
              roots.procPath("meminfo"), roots.procPath("pressure/memory"),
              roots.procPath("net/dev")},
        block(roots.sysPath("block")), net(roots.sysPath("class/net")) {}

  std::size_t pass() {
    std::size_t bytes = 0;
    for (const auto &f : files) {
      if (readFileInto(f, buffer))
        bytes += buffer.size();
    }
    // The interface list that tells whether the names must be worked out
    // again.
    bytes += listDirectory(net).size();
    for (const std::string &dev : listDirectory(block)) {
      const auto dir = block / dev;
      std::error_code ec;
      if (!std::filesystem::exists(
              std::filesystem::symlink_status(dir / "device", ec)))
        continue;
      if (readFileInto(dir / "stat", buffer, 64 * 1024))
        bytes += buffer.size();
    }
    return bytes;
  }

  std::vector<std::filesystem::path> files;
  std::filesystem::path block;
  std::filesystem::path net;
  std::string buffer;
};

} // namespace

int main(int argc, char **argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;

  const SystemRoots roots = SystemRoots::fromEnvironment();
  LinuxPlatform platform(roots);
  CPUReader cpu(platform.services());
  MemoryReader memory(platform.services());
  NetworkReader network(platform.services());
  DiskReader disk(platform.services());
  BareLoop bare(roots);

  // Keeps the compiler from dropping the work.
  volatile double sink = 0;
  volatile std::size_t bytes = 0;

  const auto readersPass = [&](double(&part)[4]) {
    double t0 = threadCPUSeconds();
    sink = sink + cpu.sample().totalUsage;
    double t1 = threadCPUSeconds();
    sink = sink + static_cast<double>(memory.sample().usedBytes);
    double t2 = threadCPUSeconds();
    sink = sink + network.sample().downloadBytesPerSecond;
    double t3 = threadCPUSeconds();
    sink = sink + disk.sample().readBytesPerSecond;
    double t4 = threadCPUSeconds();
    part[0] += t1 - t0;
    part[1] += t2 - t1;
    part[2] += t3 - t2;
    part[3] += t4 - t3;
  };

  // Warm both paths (page cache of the dentries, allocator).
  for (int i = 0; i < 50; ++i) {
    double scratch[4] = {};
    readersPass(scratch);
    bytes = bytes + bare.pass();
  }

  std::vector<double> readerRounds, bareRounds;
  std::vector<double> partRounds[4];
  for (int r = 0; r < rounds; ++r) {
    double part[4] = {};
    const double r0 = threadCPUSeconds();
    for (int i = 0; i < passes; ++i)
      readersPass(part);
    const double r1 = threadCPUSeconds();
    for (int i = 0; i < passes; ++i)
      bytes = bytes + bare.pass();
    const double r2 = threadCPUSeconds();
    readerRounds.push_back((r1 - r0) / passes);
    bareRounds.push_back((r2 - r1) / passes);
    for (int k = 0; k < 4; ++k)
      partRounds[k].push_back(part[k] / passes);
  }

  const double readersMs = median(readerRounds) * 1e3;
  const double bareMs = median(bareRounds) * 1e3;
  std::printf("readers_bench: %d rounds of %d passes, CPU time per pass "
              "(median round)\n",
              rounds, passes);
  std::printf("  four readers   %.4f ms  (cpu %.4f, memory %.4f, network "
              "%.4f, disk %.4f)\n",
              readersMs, median(partRounds[0]) * 1e3,
              median(partRounds[1]) * 1e3, median(partRounds[2]) * 1e3,
              median(partRounds[3]) * 1e3);
  std::printf("  bare reads     %.4f ms  (%zu bytes per pass)\n", bareMs,
              bare.pass());
  std::printf("  ratio          %.2fx  (target <= 2x)\n", readersMs / bareMs);
  return 0;
}
