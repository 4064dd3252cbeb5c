// Four machines from fixture trees, their GPU counters advancing between
// two readings two seconds apart: the machine's GPU figures through the
// accelerator services and the DRM clients, and the GPU ranking through
// the process sampler over the same trees.
#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/devices/LinuxDRMClients.h"
#include "platform/linux/devices/LinuxRegistry.h"
#include "platform/linux/devices/NVMLLibrary.h"
#include "platform/linux/processes/LinuxCommandRunner.h"
#include "platform/linux/processes/LinuxTaskCounters.h"
#include "processes/ProcessReader.h"
#include "processes/SamplerQueue.h"
#include "readers/GPUReader.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"
#include "testkit/OpenedFiles.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace twk {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicks = 100;
constexpr std::uint64_t kPage = 4096;

// Points the fake library at one of a fixture's settings files. The test
// keeps the library loaded, so its settings outlive the readers' handles.
void loadFakeNvml(const fs::path &settings) {
  static void *const handle = ::dlopen(TWK_FAKE_NVML, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto load = reinterpret_cast<int (*)(const char *)>(
      ::dlsym(handle, "twkFakeNvmlLoad"));
  ASSERT_NE(load, nullptr);
  ASSERT_EQ(load(settings.c_str()), 0);
}

// One machine: its trees copied to a temporary directory (so the second
// reading's counters can be laid over them), the adapters over the copy,
// the GPU reader and the sampler on a clock of the test's.
struct Machine {
  explicit Machine(const std::string &name, bool withNvml = false)
      : fixture(fs::path(TWK_FIXTURES_DIR) / name),
        nvml(withNvml ? TWK_FAKE_NVML : "/nonexistent/libnvidia-ml.so.1") {
    for (const char *root : {"proc", "sys"})
      fs::copy(fixture / root, tree.path() / root,
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    registry.setProvider("IOAccelerator", [this](const SystemRoots &r) {
      return acceleratorServices(r, &nvml);
    });
  }

  // The counters two seconds later.
  void advance() {
    clock.advance(2.0);
    if (fs::exists(fixture / "next"))
      fs::copy(fixture / "next", tree.path(),
               fs::copy_options::recursive |
                   fs::copy_options::overwrite_existing);
  }

  // Runs the sampler's tick (its walk finds the DRM descriptors), takes
  // the first reading, then the second two seconds later.
  void twoReadings() {
    reader.tick();
    clock.advance(2.0);
    reader.tick();
    gpu.read();
    advance();
    reader.tick();
    last = gpu.read();
  }

  fs::path fixture;
  testing::TempDir tree;
  SystemRoots roots{tree.path() / "proc", tree.path() / "sys"};
  testing::FakeWallClock clock{Time{5000.0}};
  NVMLLibrary nvml;
  DRMDescriptorTable descriptors;
  LinuxDRMClients clients{roots, descriptors, &nvml};
  LinuxRegistry registry{roots};
  GPUReader gpu{registry, &clients, &clock};
  LinuxCommandRunner commands{
      LinuxProcessList(roots, clock, kTicks, kPage),
      LinuxSocketList(roots, LinuxSocketList::kFullCheckEvery, {},
                      LinuxSocketList::kReadBudget, &descriptors)};
  LinuxTaskCounters counters{roots, kTicks};
  EventLoop loop{1};
  ProcessReader reader{
      ProcessSources{commands, counters, clock, [] { return 0.0; }, &clients},
      tickOn(loop.makeSerialQueue())};
  GPUReader::Reading last;
};

void expectGPU(const GPUReader::Reading &r, GPUMetrics m,
               std::optional<double> cardWatts) {
  EXPECT_DOUBLE_EQ(r.metrics.utilization, m.utilization);
  EXPECT_DOUBLE_EQ(r.metrics.frequencyMHz, m.frequencyMHz);
  EXPECT_DOUBLE_EQ(r.metrics.maxFrequencyMHz, m.maxFrequencyMHz);
  EXPECT_DOUBLE_EQ(r.metrics.temperatureC, m.temperatureC);
  EXPECT_EQ(r.cardWatts.has_value(), cardWatts.has_value());
  if (r.cardWatts && cardWatts) {
    EXPECT_DOUBLE_EQ(*r.cardWatts, *cardWatts);
  }
}

void expectRanking(const std::vector<TopProcess> &got,
                   const std::vector<TopProcess> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].pid, want[i].pid);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_NEAR(got[i].value, want[i].value, 1e-12);
  }
}

TEST(GPUFixtureMachines, IntelLaptopFromRenderClients) {
  Machine m("intel-laptop");
  m.twoReadings();
  // No busy file: render 1.3 s (supertuxkart) + 0.3 s (firefox's one client,
  // held by two descriptors) over 2 s = 0.8; mpv's video 1.6 s over two
  // engines and 2 s = 0.4.
  expectGPU(m.last, {0.8, 1150, 0, 0}, std::nullopt);
  // cc1plus, busiest on the CPU, holds no DRM client and is not listed.
  expectRanking(m.reader.cached(ProcessCategory::gpu, 10),
                {{2001, "supertuxkart", 0.65},
                 {2003, "mpv", 0.4},
                 {2002, "firefox", 0.15}});
  EXPECT_EQ(m.reader.cached(ProcessCategory::cpu, 1).at(0).name, "cc1plus");
}

TEST(GPUFixtureMachines, XeMachineFromCyclesWithoutWakingTheSuspendedCard) {
  Machine m("xe-machine");
  testing::OpenedFiles opened;
  opened.watch(m.roots.proc / "3002/fdinfo");
  opened.watch(m.roots.sys / "class/drm/card1/device/tile0/gt0/freq0");
  m.twoReadings();
  // card0's render cycles (15 + 2) / 20 M = 0.85; card1 is suspended and
  // counts as idle; the clock and its maximum are card0's.
  expectGPU(m.last, {0.85, 1950, 2850, 0}, std::nullopt);
  // blender 15 M of 20 M render cycles; gnome-shell's copy engine 8 M of
  // 20 M beats its render 2 M.
  expectRanking(m.reader.cached(ProcessCategory::gpu, 10),
                {{3001, "blender", 0.75}, {3002, "gnome-shell", 0.4}});
  const auto seen = opened.take();
  EXPECT_TRUE(seen.count((m.roots.proc / "3002/fdinfo/8").string()));
  EXPECT_FALSE(seen.count((m.roots.proc / "3002/fdinfo/9").string()));
  for (const auto &path : seen)
    EXPECT_EQ(path.find("card1"), std::string::npos) << path;
}

TEST(GPUFixtureMachines, AmdDesktopFromBusyFileGfxClientsAndCardPower) {
  Machine m("amd-discrete-desktop");
  m.twoReadings();
  // The driver's busy file gives the utilisation; the card's hwmon average
  // power (not its input power) gives its watts.
  expectGPU(m.last, {0.63, 2100, 0, 0}, 187.25);
  // Cyberpunk gfx 1.1 s / 2 s; obs's compute 0.5 s beats its gfx 0.2 s.
  expectRanking(m.reader.cached(ProcessCategory::gpu, 10),
                {{4001, "Cyberpunk2077.exe", 0.55}, {4002, "obs", 0.25}});
}

TEST(GPUFixtureMachines, NvidiaDesktopFromTheLibrary) {
  loadFakeNvml(fs::path(TWK_FIXTURES_DIR) / "nvidia-desktop/nvml/first");
  Machine m("nvidia-desktop", true);
  m.reader.tick();
  loadFakeNvml(fs::path(TWK_FIXTURES_DIR) / "nvidia-desktop/nvml/next");
  m.advance();
  m.reader.tick();
  // The nvidia driver's DRM card is left out for the library's device.
  const auto services = m.registry.matchingServices("IOAccelerator");
  ASSERT_TRUE(services);
  ASSERT_EQ(services->size(), 1u);
  EXPECT_EQ(services->front().name, "nvml0");
  expectGPU(m.gpu.read(), {0.71, 1755, 2520, 66}, 215.4);
  // Samples newer than the previous call: ffmpeg's latest 64 %, python3's
  // 3 %.
  expectRanking(m.reader.cached(ProcessCategory::gpu, 10),
                {{5001, "ffmpeg", 0.64}, {5002, "python3", 0.03}});
}

TEST(NVMLLibrary, MissingLibraryFailedStartAndFailedCalls) {
  EXPECT_TRUE(NVMLLibrary("/nonexistent/libnvidia-ml.so.1").devices().empty());
  EXPECT_TRUE(
      NVMLLibrary("/nonexistent/libnvidia-ml.so.1").processSamples().empty());

  testing::TempDir dir;
  const auto failedStart =
      dir.write("start", "devices 1\nutilization 0 5\nfail nvmlInit_v2\n");
  loadFakeNvml(failedStart);
  EXPECT_TRUE(NVMLLibrary(TWK_FAKE_NVML).devices().empty());

  const auto someFail = dir.write(
      "calls", "devices 2\nutilization 0 5\nclock 0 300\npower 0 1500\n"
               "utilization 1 9\nfail nvmlDeviceGetPowerUsage\n"
               "fail nvmlDeviceGetProcessUtilization\n");
  loadFakeNvml(someFail);
  const NVMLLibrary library(TWK_FAKE_NVML);
  const auto devices = library.devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].utilizationPercent, 5.0);
  EXPECT_EQ(devices[0].clockMHz, 300.0);
  EXPECT_FALSE(devices[0].powerWatts);
  EXPECT_FALSE(devices[0].maxClockMHz); // the library has no such figure
  EXPECT_EQ(devices[1].utilizationPercent, 9.0);
  EXPECT_TRUE(library.processSamples().empty());
}

} // namespace
} // namespace twk
