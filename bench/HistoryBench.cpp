// What the history costs when full: the resident memory it adds for a few
// core counts, the allocations an append makes once the rings exist (none
// is the target), and the time an append and a route's document take.
#include "history/History.h"
#include "history/HistoryJSON.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t> allocations{0};

// Resident set of this process, bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

} // namespace

// Counts every allocation; frees go straight to the C allocator it used.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

int main() {
  using Clock = std::chrono::steady_clock;
  std::printf("%6s %12s %12s %10s %12s %12s %12s\n", "cores", "rings KiB",
              "RSS +KiB", "allocs", "append ns", "10min ms", "24h ms");
  for (std::size_t cores : {4u, 16u, 64u, 128u}) {
    // Each count in a process of its own, so the resident set it adds is
    // not hidden by memory an earlier one gave back to the allocator.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
      return 1;
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
      continue;
    }
    twk::SystemSnapshot snapshot;
    snapshot.cpu.perCoreUsage.assign(cores, 0.5);
    snapshot.memory.totalBytes = 16ull << 30;
    snapshot.cpu.temperatureC = 55;
    snapshot.battery.isPresent = true;
    const std::size_t before = residentBytes();
    auto *history = new twk::History(1);
    snapshot.timestamp = twk::Time{1'700'000'000};
    history->append(snapshot);

    // A full day at one pass a second: every ring wraps.
    const std::uint64_t allocationsBefore = allocations.load();
    const auto start = Clock::now();
    const int passes = 24 * 3600 + 60;
    for (int i = 1; i <= passes; ++i) {
      snapshot.timestamp = twk::Time{1'700'000'000.0 + i};
      snapshot.cpu.totalUsage = (i % 100) / 100.0;
      snapshot.cpu.perCoreUsage[i % cores] = (i % 7) / 7.0;
      history->append(snapshot);
    }
    const double appendNs =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
        passes;
    const std::uint64_t appendAllocations =
        allocations.load() - allocationsBefore;
    const std::size_t after = residentBytes();

    auto t0 = Clock::now();
    const std::string pass = twk::passHistoryJSON(history->passHistory());
    auto t1 = Clock::now();
    const std::string day = twk::minuteHistoryJSON(history->minuteHistory());
    auto t2 = Clock::now();
    std::printf("%6zu %12.1f %12.1f %10llu %12.1f %12.2f %12.2f\n", cores,
                history->storageBytes() / 1024.0, (after - before) / 1024.0,
                static_cast<unsigned long long>(appendAllocations), appendNs,
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count());
    std::printf("       documents: 10 min %zu bytes, 24 h %zu bytes\n",
                pass.size(), day.size());
    delete history;
    std::fflush(stdout);
    _exit(0);
  }
  std::printf("target: rings and RSS growth <= 1536 KiB, 0 allocations in "
              "%d appends\n",
              24 * 3600 + 60);
  return 0;
}
