// Prints what a diagnostics report costs on this machine: a fresh build
// through the Linux adapters and a cached answer, beside a bare loop that
// reads the files the report's identity lines come from. The survey's
// sampling pause is counted as it happens (none where the machine offers
// no performance-state channels).
#include "diagnostics/DiagnosticsCollector.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/files/FileReader.h"
#include "platform/linux/session/LinuxAppInfo.h"
#include "power/SMCBridge.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

template <class F> double microsPerCall(int calls, F &&f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    f();
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / calls;
}

} // namespace

int main() {
  twk::LinuxPlatform platform;
  const twk::PlatformServices &services = platform.services();
  twk::SMCUseService(services.smc);
  twk::LinuxAppInfo app(platform.roots());
  twk::DiagnosticsCollector collector(
      twk::DiagnosticsSources::forPlatform(services, app));

  const twk::SystemRoots &roots = platform.roots();
  std::size_t bytes = 0;
  const auto bareReads = [&] {
    for (const auto &path :
         {roots.procPath("cpuinfo"), roots.sysPath("class/dmi/id/product_name"),
          roots.etcPath("os-release"), roots.procPath("sys/kernel/osrelease")})
      bytes += twk::readFile(path).value_or("").size();
    bytes += twk::listDirectory(roots.sysPath("devices/system/cpu")).size();
  };

  constexpr int kBuilds = 200;
  std::size_t reportBytes = 0;
  const double fresh = microsPerCall(
      kBuilds, [&] { reportBytes = collector.collectFresh().size(); });
  const double floor = microsPerCall(kBuilds, bareReads);
  collector.collect(false);
  const double cached =
      microsPerCall(kBuilds * 100, [&] { collector.collect(false); });

  std::printf("diagnostics report (%zu bytes): fresh build %.1f us, "
              "bare identity reads %.1f us (ratio %.2f), cached answer "
              "%.2f us (%zu bytes read per bare pass)\n",
              reportBytes, fresh, floor, fresh / floor, cached,
              bytes / kBuilds);
  const struct {
    const char *name;
    std::function<std::size_t()> build;
  } kSections[] = {
      {"identity lines",
       [&] {
         return collector.sysctlString("hw.model").size() +
                collector.sysctlString("machdep.cpu.brand_string").size() +
                app.operatingSystemVersionString().size();
       }},
      {"performance levels",
       [&] { return collector.performanceLevels().size(); }},
      {"cluster types", [&] { return collector.clusterTypes().size(); }},
      {"pmgr ladders", [&] { return collector.pmgrInfo().size(); }},
      {"channel survey", [&] { return collector.ioreportChannels().size(); }},
      {"subgroup probe",
       [&] { return collector.ioreportAllSubgroups().size(); }},
      {"controller keys", [&] { return collector.smcLines().size(); }},
  };
  for (const auto &section : kSections)
    std::printf("  %-18s %8.1f us\n", section.name,
                microsPerCall(kBuilds, section.build));
  return 0;
}
