// The GPU list from real per-process counters, and the estimate where there
// are none.
#include "processes/ProcessRankings.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using Row = PSRow;

struct FakeGPUClients final : GPUClientSource {
  std::vector<ProcessDRMClient> readDRMClients() const override {
    return clients;
  }
  std::vector<ProcessGPUSample> readProcessSamples() const override {
    return samples;
  }
  std::vector<ProcessDRMClient> clients;
  std::vector<ProcessGPUSample> samples;
};

ProcessDRMClient render(std::int32_t pid, std::uint64_t id, std::uint64_t ns) {
  return ProcessDRMClient{
      pid, DRMClientCounters{"i915",
                             "0000:00:02.0",
                             id,
                             {DRMEngineCounters{"render", ns, 1, {}, {}}}}};
}

struct GPURanking : ::testing::Test {
  ProcessRankings makeRankings(const GPUClientSource *source) {
    return ProcessRankings{taskCounters, clock, [] { return 0.5; }, source};
  }
  testing::FakeTaskCounters taskCounters;
  testing::FakeWallClock clock;
  FakeGPUClients gpu;
};

TEST_F(GPURanking, CountersRankEveryProcessByItsOwnUse) {
  // A compiler busy on the CPU with no DRM client, sixty more CPU-busy
  // processes, a game at 1 % CPU and a renderer at 0 % CPU (outside the
  // sixty busiest).
  std::vector<Row> ps{{10, "cc1plus", 390.0, 0}, {20, "game", 1.0, 0}};
  for (std::int32_t pid = 100; pid < 160; ++pid)
    ps.push_back(Row{pid, "busy", 50.0, 0});
  ps.push_back(Row{30, "renderer", 0.0, 0});

  auto rankings = makeRankings(&gpu);
  gpu.clients = {render(20, 1, 0), render(30, 2, 0), render(100, 3, 0)};
  // Counters exist but show nothing yet: an empty list, not the estimate.
  EXPECT_EQ(rankings.samplePowerGpu(ps).first, std::vector<TopProcess>{});

  clock.advance(2.0);
  gpu.clients = {render(20, 1, 1'200'000'000), render(30, 2, 600'000'000),
                 render(100, 3, 0)};
  gpu.samples = {{40, 0.9}}; // a process the listing does not show
  EXPECT_EQ(
      rankings.samplePowerGpu(ps).first,
      (std::vector<TopProcess>{{20, "game", 0.6}, {30, "renderer", 0.3}}));
}

TEST_F(GPURanking, LibrarySamplesAloneCountAndTheListKeepsTen) {
  std::vector<Row> ps;
  for (std::int32_t pid = 1; pid <= 12; ++pid) {
    ps.push_back(Row{pid, "p" + std::to_string(pid), 0.0, 0});
    gpu.samples.push_back({pid, pid / 100.0});
  }
  auto rankings = makeRankings(&gpu);
  const auto list = rankings.samplePowerGpu(ps).first;
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), (TopProcess{12, "p12", 0.12}));
  EXPECT_EQ(list.back(), (TopProcess{3, "p3", 0.03}));
}

TEST_F(GPURanking, WithoutCountersTheEstimateStands) {
  const std::vector<Row> ps{{1, "a", 30.0, 0}, {2, "b", 10.0, 0}};
  const std::vector<TopProcess> shares{{1, "a", 0.375}, {2, "b", 0.125}};
  // A source that reads nothing (no GPU, or clients unreadable), and none.
  auto withSource = makeRankings(&gpu);
  EXPECT_EQ(withSource.samplePowerGpu(ps).first, shares);
  auto without = makeRankings(nullptr);
  EXPECT_EQ(without.samplePowerGpu(ps).first, shares);
}

} // namespace
} // namespace twk
