#include "platform/TaskEnergyAttribution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk {
namespace {

using Machine = TaskEnergyAttribution::MachineSample;

// Four CPUs at 100 ticks a second over two seconds: 800 ticks of CPU time
// in all per interval. 16 J over two seconds is 8 W.
constexpr std::uint64_t kJoule = 1'000'000'000;

struct Read {
  std::int32_t pid;
  std::uint64_t startTime;
  std::uint64_t cpuTime;
  std::uint64_t expected; // cumulative nanojoules this read must return
};

struct Round {
  Machine machine;
  std::vector<Read> reads;
};

// Runs the rounds in order, checking every read's cumulative energy.
// Returns how many times the machine was read.
int run(const std::vector<Round> &rounds) {
  std::size_t round = 0;
  int machineReads = 0;
  TaskEnergyAttribution attribution([&] {
    ++machineReads;
    return rounds[round].machine;
  });
  for (; round < rounds.size(); ++round) {
    attribution.beginRound();
    for (const Read &r : rounds[round].reads) {
      SCOPED_TRACE("round " + std::to_string(round) + " pid " +
                   std::to_string(r.pid));
      if (!attribution.meterReadable(r.pid)) {
        EXPECT_EQ(r.expected, 0u) << "no meter gives no energy";
        continue;
      }
      EXPECT_EQ(attribution.energy(r.pid, {r.startTime, r.cpuTime}),
                r.expected);
    }
  }
  return machineReads;
}

TEST(TaskEnergyAttribution, SharesTheMeasuredEnergyByCPUTime) {
  const std::optional<std::uint64_t> none;
  const struct {
    const char *name;
    std::vector<Round> rounds;
  } kCases[] = {
      {"one of four CPUs fully busy at 8 W gets 2 W",
       {{{0, 0}, {{10, 1, 0, 0}}},
        {{16 * kJoule, 800}, {{10, 1, 200, 4 * kJoule}}}}},
      {"two processes split in proportion; the sum is measured x busy/total",
       {{{0, 0}, {{10, 1, 0, 0}, {11, 1, 50, 0}}},
        {{16 * kJoule, 800},
         {{10, 1, 300, 6 * kJoule}, {11, 1, 150, 2 * kJoule}}},
        // A second interval adds to the first.
        {{24 * kJoule, 1600},
         {{10, 1, 700, 10 * kJoule}, {11, 1, 150, 2 * kJoule}}}}},
      {"a process first seen starts from 0 and earns from its second read",
       {{{0, 0}, {{10, 1, 0, 0}}},
        {{16 * kJoule, 800}, {{10, 1, 0, 0}, {12, 1, 400, 0}}},
        {{32 * kJoule, 1600}, {{12, 1, 800, 8 * kJoule}}}}},
      {"a reused pid (new start time) starts from 0",
       {{{0, 0}, {{10, 1, 0, 0}}},
        {{16 * kJoule, 800}, {{10, 1, 400, 8 * kJoule}}},
        {{32 * kJoule, 1600}, {{10, 2, 400, 0}}},
        {{48 * kJoule, 2400}, {{10, 2, 800, 8 * kJoule}}}}},
      {"CPU time going backwards earns nothing and becomes the base",
       {{{0, 0}, {{10, 1, 500, 0}}},
        {{16 * kJoule, 800}, {{10, 1, 100, 0}}},
        {{32 * kJoule, 1600}, {{10, 1, 300, 4 * kJoule}}}}},
      {"a process skipped for a round loses its state",
       {{{0, 0}, {{10, 1, 0, 0}, {11, 1, 0, 0}}},
        {{16 * kJoule, 800}, {{10, 1, 400, 8 * kJoule}}},
        {{32 * kJoule, 1600}, {{10, 1, 400, 8 * kJoule}, {11, 1, 400, 0}}}}},
      {"times read apart from the machine's never hand out more than measured",
       {{{0, 0}, {{10, 1, 0, 0}, {11, 1, 0, 0}}},
        {{8 * kJoule, 800},
         {{10, 1, 600, 6 * kJoule}, {11, 1, 600, 2 * kJoule}}}}},
      {"no meter: nothing, ever",
       {{{none, 0}, {{10, 1, 0, 0}}}, {{none, 800}, {{10, 1, 400, 0}}}}},
      {"a meter gap leaves no interval across it",
       {{{0, 0}, {{10, 1, 0, 0}}},
        {{none, 800}, {{10, 1, 400, 0}}},
        {{32 * kJoule, 1600}, {{10, 1, 800, 0}}},
        {{48 * kJoule, 2400}, {{10, 1, 1200, 8 * kJoule}}}}},
      {"no CPU time reading: no interval",
       {{{0, 0}, {{10, 1, 0, 0}}},
        {{16 * kJoule, none}, {{10, 1, 400, 0}}},
        {{32 * kJoule, 1600}, {{10, 1, 800, 0}}}}},
      {"idle machine: the meter rose but no CPU time passed",
       {{{0, 800}, {{10, 1, 0, 0}}}, {{16 * kJoule, 800}, {{10, 1, 0, 0}}}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.rounds), static_cast<int>(c.rounds.size()))
        << "the machine is read once per round";
  }
}

TEST(TaskEnergyAttribution, AskingForAPidAgainStartsARound) {
  int machineReads = 0;
  std::uint64_t meter = 0, cpu = 0;
  TaskEnergyAttribution attribution([&] {
    ++machineReads;
    return Machine{meter, cpu};
  });
  // No beginRound() at all, as a caller of the C-style shim would do.
  for (std::int32_t pid : {10, 11})
    ASSERT_TRUE(attribution.meterReadable(pid));
  attribution.energy(10, {1, 0});
  attribution.energy(11, {1, 0});
  EXPECT_EQ(machineReads, 1);

  meter = 16 * kJoule;
  cpu = 800;
  ASSERT_TRUE(attribution.meterReadable(10));
  EXPECT_EQ(machineReads, 2);
  EXPECT_EQ(attribution.energy(10, {1, 200}), 4 * kJoule);
  ASSERT_TRUE(attribution.meterReadable(11));
  EXPECT_EQ(attribution.energy(11, {1, 600}), 12 * kJoule);
  EXPECT_EQ(machineReads, 2);
}

} // namespace
} // namespace twk
