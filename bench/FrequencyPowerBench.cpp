// CPU time of the frequency and power readers' work in one sampling pass,
// side by side with a bare loop that reads the same files the same number
// of times (no parsing, no channels). The machine is a generated tree: 16
// CPUs (8 performance, 8 efficiency) with a cpufreq policy and
// stats/time_in_state each, and five powercap zones. The readers' 0.1 s
// pauses are sleeps, not work, and are left out.
//
//   frequency_power_bench [passes-per-round] [rounds]
#include "BenchTiming.h"
#include "platform/Log.h"
#include "platform/linux/devices/LinuxRegistry.h"
#include "platform/linux/files/FileReader.h"
#include "platform/linux/files/HeldFile.h"
#include "platform/linux/power/LinuxIOReport.h"
#include "platform/linux/power/LinuxSMCClient.h"
#include "power/FrequencyReader.h"
#include "power/PowerReader.h"
#include "power/SMCBridge.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace twk;
namespace fs = std::filesystem;

constexpr int kCPUs = 16;

using bench::median;
using bench::threadCPUSeconds;

void put(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The generated machine; removed when the bench ends.
struct Tree {
  Tree() {
    char name[] = "/tmp/twk-freq-bench-XXXXXX";
    root = ::mkdtemp(name);
    const fs::path cpu = root / "sys/devices/system/cpu";
    put(root / "sys/devices/cpu_core/cpus", "0-7\n");
    put(root / "sys/devices/cpu_atom/cpus", "8-15\n");
    for (int i = 0; i < kCPUs; ++i) {
      const fs::path policy = cpu / "cpufreq" / ("policy" + std::to_string(i));
      std::string table;
      const int top = i < 8 ? 4800 : 3600;
      for (int mhz = 800; mhz <= top; mhz += 200)
        table += std::to_string(mhz * 1000) + " " +
                 std::to_string(1000 + mhz * 7 + i) + "\n";
      put(policy / "stats/time_in_state", table);
      put(policy / "cpuinfo_min_freq", "800000\n");
      put(policy / "cpuinfo_max_freq", std::to_string(top * 1000) + "\n");
      fs::create_directories(cpu / ("cpu" + std::to_string(i)));
      fs::create_directory_symlink("../cpufreq/policy" + std::to_string(i),
                                   cpu / ("cpu" + std::to_string(i)) /
                                       "cpufreq");
      policies.push_back(policy / "stats/time_in_state");
    }
    const fs::path powercap = root / "sys/class/powercap";
    const struct {
      const char *id, *name;
    } zones[] = {{"intel-rapl:0", "package-0"},
                 {"intel-rapl:0:0", "core"},
                 {"intel-rapl:0:1", "uncore"},
                 {"intel-rapl:0:2", "dram"},
                 {"intel-rapl:1", "psys"}};
    for (const auto &z : zones) {
      put(powercap / z.id / "name", std::string(z.name) + "\n");
      put(powercap / z.id / "energy_uj", "123456789\n");
      put(powercap / z.id / "max_energy_range_uj", "262143328850\n");
    }
    // Read per pass: core, uncore and dram by the power reader, psys by the
    // controller's system key.
    for (const char *id :
         {"intel-rapl:0:0", "intel-rapl:0:1", "intel-rapl:0:2", "intel-rapl:1"})
      energy.push_back(powercap / id / "energy_uj");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  std::vector<fs::path> policies;
  std::vector<fs::path> energy;
};

// The reads of one pass: two windows of two samples over every policy (the
// clusters, then the cores), of which the cluster window's last and the
// core window's first come together and share one read, then each energy
// counter once.
struct BareLoop {
  explicit BareLoop(const Tree &tree) : tree(tree) {}
  std::size_t pass() {
    std::size_t bytes = 0;
    for (int sample = 0; sample < 3; ++sample)
      for (const fs::path &p : tree.policies)
        if (readFileInto(p, buffer, 64 * 1024))
          bytes += buffer.size();
    for (const fs::path &p : tree.energy)
      if (readFileInto(p, buffer, 256))
        bytes += buffer.size();
    return bytes;
  }
  const Tree &tree;
  std::string buffer;
};

// The same reads through descriptors kept open (what the provider does).
struct HeldLoop {
  explicit HeldLoop(const Tree &tree) {
    for (const fs::path &p : tree.policies)
      policies.emplace_back(p);
    for (const fs::path &p : tree.energy)
      energy.emplace_back(p);
  }
  std::size_t pass() {
    std::size_t bytes = 0;
    for (int sample = 0; sample < 3; ++sample)
      for (HeldFile &f : policies)
        if (f.read(buffer, 64 * 1024))
          bytes += buffer.size();
    for (const fs::path &p : energy)
      if (readFileInto(p, buffer, 256))
        bytes += buffer.size();
    return bytes;
  }
  std::vector<HeldFile> policies;
  std::vector<fs::path> energy;
  std::string buffer;
};

class NullLog final : public Log {
public:
  void out(std::string_view) override {}
  void err(std::string_view) override {}
  void failure(std::string_view) override {}
  void connection(std::string_view) override {}
};

} // namespace

int main(int argc, char **argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;

  const Tree tree;
  const SystemRoots roots{.proc = tree.root / "proc", .sys = tree.root / "sys"};
  // The readers' pauses are skipped, but the provider's clock moves on by
  // each pause, so samples stand 0.1 s apart as they do in the helper.
  double skipped = 0;
  LinuxIOReport io(roots, [&skipped] {
    return std::chrono::duration<double>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           skipped;
  });
  LinuxRegistry registry(roots);
  registry.setProvider("AppleARMIODevice", [&io](const SystemRoots &) {
    return io.pmgrServices();
  });
  const IOReportLoader loader(io.bindings());
  NullLog log;
  FrequencyReader frequency(registry, loader, log,
                            {false, [&skipped](double s) { skipped += s; }});
  const LinuxSMCService smcService(roots);
  SMCConnection smc(&smcService);
  PowerReader power(loader, SystemWallClock::instance(),
                    [&smc](const char *key) { return smc.read(key); });
  BareLoop bare(tree);
  HeldLoop held(tree);

  volatile double sink = 0;
  volatile std::size_t bytes = 0;
  double freqPart = 0, powerPart = 0;
  const auto readersPass = [&] {
    const double t0 = threadCPUSeconds();
    sink = sink + frequency.sample().performanceFreqMHz;
    const double t1 = threadCPUSeconds();
    sink = sink + power.sample().totalWatts;
    const double t2 = threadCPUSeconds();
    freqPart += t1 - t0;
    powerPart += t2 - t1;
  };

  for (int i = 0; i < 30; ++i) {
    readersPass();
    bytes = bytes + bare.pass();
  }
  const FrequencyReader::Result shown = frequency.sample();

  std::vector<double> readerRounds, bareRounds, heldRounds, freqRounds,
      powerRounds;
  for (int r = 0; r < rounds; ++r) {
    freqPart = powerPart = 0;
    const double r0 = threadCPUSeconds();
    for (int i = 0; i < passes; ++i)
      readersPass();
    const double r1 = threadCPUSeconds();
    for (int i = 0; i < passes; ++i)
      bytes = bytes + bare.pass();
    const double r2 = threadCPUSeconds();
    for (int i = 0; i < passes; ++i)
      bytes = bytes + held.pass();
    const double r3 = threadCPUSeconds();
    heldRounds.push_back((r3 - r2) / passes);
    readerRounds.push_back((r1 - r0) / passes);
    bareRounds.push_back((r2 - r1) / passes);
    freqRounds.push_back(freqPart / passes);
    powerRounds.push_back(powerPart / passes);
  }

  const double readersMs = median(readerRounds) * 1e3;
  const double bareMs = median(bareRounds) * 1e3;
  std::printf("frequency_power_bench: %d CPUs, %zu per-pass energy reads, "
              "%d rounds of %d passes, CPU time per pass (median round)\n",
              kCPUs, tree.energy.size(), rounds, passes);
  std::printf("  readers        %.4f ms  (frequency %.4f, power %.4f; "
              "target <= 0.3 ms)\n",
              readersMs, median(freqRounds) * 1e3, median(powerRounds) * 1e3);
  std::printf("  bare reads     %.4f ms  (%zu bytes per pass)\n", bareMs,
              bare.pass());
  std::printf("  ratio          %.2fx  (target <= 2x)\n", readersMs / bareMs);
  const double heldMs = median(heldRounds) * 1e3;
  std::printf("  held reads     %.4f ms  (the same reads on open descriptors; "
              "readers %.2fx of it)\n",
              heldMs, readersMs / heldMs);
  std::printf("  per-core keys  %zu, P max %.0f MHz, E max %.0f MHz\n",
              shown.perCoreFreqMHz.size(), shown.performanceMaxMHz,
              shown.efficiencyMaxMHz);
  return 0;
}
