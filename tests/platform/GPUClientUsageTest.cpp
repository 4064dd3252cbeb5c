#include "platform/GPUClientUsage.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

ProcessDRMClient busy(std::int32_t pid, std::uint64_t id, std::string engine,
                      std::uint64_t ns, std::uint64_t capacity = 1,
                      std::string pdev = "0000:00:02.0") {
  return ProcessDRMClient{
      pid, DRMClientCounters{
               "i915",
               std::move(pdev),
               id,
               {DRMEngineCounters{std::move(engine), ns, capacity, {}, {}}}}};
}

ProcessDRMClient cycles(std::int32_t pid, std::uint64_t id, std::uint64_t c,
                        std::uint64_t total) {
  return ProcessDRMClient{
      pid, DRMClientCounters{"xe",
                             "0000:03:00.0",
                             id,
                             {DRMEngineCounters{"rcs", {}, 1, c, total}}}};
}

TEST(GPUClientUsage, BusiestEngineOverElapsedTimesCapacity) {
  GPUClientUsage usage;
  const Time t0{1000.0};
  // pid 10: render and copy on one client; pid 20: video on a two-engine
  // class; pid 30: two descriptors of one client.
  auto first = usage.update(
      {{busy(10, 1, "render", 0), busy(10, 1, "render", 0),
        busy(20, 2, "video", 0, 2), busy(30, 3, "render", 5'000'000'000)},
       {}},
      t0);
  EXPECT_TRUE(first.counted);
  EXPECT_EQ(first.byProcess,
            (std::map<std::int32_t, double>{{10, 0.0}, {20, 0.0}, {30, 0.0}}));

  ProcessDRMClient tenCopy = busy(10, 1, "render", 500'000'000);
  tenCopy.client.engines.push_back(
      DRMEngineCounters{"copy", 1'500'000'000u, 1, {}, {}});
  auto second = usage.update(
      {{tenCopy, busy(20, 2, "video", 2'000'000'000, 2),
        busy(30, 3, "render", 5'400'000'000),
        busy(30, 3, "render", 5'400'000'000),  // same client again
        busy(40, 4, "render", 9'000'000'000)}, // first seen: no rate yet
       {}},
      Time{1002.0});
  // pid 10: copy 0 -> 1.5 s over 2 s = 0.75 (its render engine only
  // 0.25); pid 20: 2 s over 2 s x 2 engines = 0.5; pid 30: 0.4 s / 2 s.
  EXPECT_DOUBLE_EQ(second.byProcess.at(10), 0.25); // copy had no base yet
  EXPECT_DOUBLE_EQ(second.byProcess.at(20), 0.5);
  EXPECT_DOUBLE_EQ(second.byProcess.at(30), 0.2);
  EXPECT_DOUBLE_EQ(second.byProcess.at(40), 0.0);
  // The device: render 0.25 + 0.2 = 0.45, video 0.5: the busiest is video.
  EXPECT_DOUBLE_EQ(second.byDevice.at("0000:00:02.0"), 0.5);

  tenCopy.client.engines[1].busyNs = 3'000'000'000u;
  auto third = usage.update({{tenCopy}, {}}, Time{1004.0});
  EXPECT_DOUBLE_EQ(third.byProcess.at(10), 0.75);
}

TEST(GPUClientUsage, CyclesBackwardsCountersAndClamping) {
  GPUClientUsage usage;
  usage.update({{cycles(1, 1, 1000, 10'000), cycles(2, 2, 0, 10'000),
                 busy(3, 3, "render", 4'000'000'000)},
                {}},
               Time{0.0});
  auto r =
      usage.update({{cycles(1, 1, 4000, 20'000), cycles(2, 2, 9000, 20'000),
                     busy(3, 3, "render", 1'000'000'000)}, // went back
                    {}},
                   Time{1.0});
  EXPECT_DOUBLE_EQ(r.byProcess.at(1), 0.3);
  EXPECT_DOUBLE_EQ(r.byProcess.at(2), 0.9);
  EXPECT_DOUBLE_EQ(r.byProcess.at(3), 0.0);
  // 0.3 + 0.9 on one engine of the device: clamped to 1.
  EXPECT_DOUBLE_EQ(r.byDevice.at("0000:03:00.0"), 1.0);
  // The lowered counter is the new base.
  r = usage.update({{busy(3, 3, "render", 1'500'000'000)}, {}}, Time{2.0});
  EXPECT_DOUBLE_EQ(r.byProcess.at(3), 0.5);
  // More busy time than elapsed time is clamped too.
  r = usage.update({{busy(3, 3, "render", 9'500'000'000)}, {}}, Time{3.0});
  EXPECT_DOUBLE_EQ(r.byProcess.at(3), 1.0);
}

TEST(GPUClientUsage, LibrarySamplesAndNothingToRead) {
  GPUClientUsage usage;
  auto none = usage.update({}, Time{5.0});
  EXPECT_FALSE(none.counted);
  EXPECT_TRUE(none.byProcess.empty());
  auto r = usage.update({{}, {{7, 0.42}, {8, 1.7}}}, Time{6.0});
  EXPECT_TRUE(r.counted);
  EXPECT_DOUBLE_EQ(r.byProcess.at(7), 0.42);
  EXPECT_DOUBLE_EQ(r.byProcess.at(8), 1.0);
  // A reading at the same instant gives no rate rather than a division by 0.
  usage.update({{busy(1, 1, "render", 0)}, {}}, Time{7.0});
  r = usage.update({{busy(1, 1, "render", 100)}, {}}, Time{7.0});
  EXPECT_DOUBLE_EQ(r.byProcess.at(1), 0.0);
}

} // namespace
} // namespace twk
