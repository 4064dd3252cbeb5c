// Checks the process sampler on this machine: it is configured and started
// as the helper does it, a busy loop runs beside it, and the check reports
// how soon the rankings appear, prints them, and fails unless the busy loop
// tops the CPU ranking near 100 % of a core. Other processes that keep a
// core as busy (a build on the same machine) may tie with it; those rank
// ahead of it only by their place in the listing.
#include "platform/linux/LinuxPlatform.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(twk::ProcessCategory category) {
  std::printf("%s:\n", std::string(twk::rawValue(category)).c_str());
  for (const auto &p : twk::ProcessReader::shared().cached(category, 10))
    std::printf("  %7d  %-24s %.6g\n", p.pid, p.name.c_str(), p.value);
}

} // namespace

int main() {
  const pid_t busy = ::fork();
  if (busy == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::prctl(PR_SET_NAME, "twk-busy-loop");
    std::atomic<unsigned long> n{0};
    for (;;)
      n.fetch_add(1, std::memory_order_relaxed);
  }
  if (busy < 0) {
    std::perror("fork");
    return 1;
  }
  // Let the loop build up a lifetime average before the first listing.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  twk::EventLoop loop(2);
  twk::LinuxPlatform platform;
  const auto &services = platform.services();
  auto &reader = twk::ProcessReader::shared();
  reader.configure(
      twk::ProcessSources{
          services.commands, services.taskCounters, services.clock, {}},
      twk::tickOn(loop.makeSerialQueue()));
  const auto start = Clock::now();
  reader.start();

  double firstSeen = -1;
  while (secondsSince(start) < 3.0) {
    if (!reader.cached(twk::ProcessCategory::cpu, 10).empty() &&
        !reader.cached(twk::ProcessCategory::memory, 10).empty()) {
      firstSeen = secondsSince(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("rankings present %.3f s after start\n", firstSeen);

  // Past the second tick, so the CPU figures are recent use.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500) -
                              (Clock::now() - start));
  for (auto category : twk::kAllProcessCategories)
    print(category);

  const auto cpu = reader.cached(twk::ProcessCategory::cpu, 10);
  ::kill(busy, SIGKILL);
  ::waitpid(busy, nullptr, 0);
  loop.shutdown();

  std::size_t place = cpu.size();
  for (std::size_t i = 0; i < cpu.size(); ++i)
    if (cpu[i].pid == busy)
      place = i;
  const bool near100 =
      place < cpu.size() && cpu[place].value > 80 && cpu[place].value < 120;
  // Processes above it must be busy too (ties, or several cores' worth).
  bool onlyBusierAbove = near100;
  for (std::size_t i = 0; i < place && onlyBusierAbove; ++i)
    onlyBusierAbove = cpu[i].value >= 80;
  const bool ok = firstSeen >= 0 && near100 && onlyBusierAbove;
  if (place < cpu.size())
    std::printf("busy loop pid %d: place %zu, %.1f %%%s\n",
                static_cast<int>(busy), place + 1, cpu[place].value,
                place == 0 ? "" : " (behind processes as busy as itself)");
  else
    std::printf("busy loop pid %d: not in the CPU ranking\n",
                static_cast<int>(busy));
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
