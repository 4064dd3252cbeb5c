// The history's rings: wrapping, the minute roll-up, capacity and value
// clamping, absent values, the documents of the routes, and that a copy is
// all a reader takes under the lock.
#include "history/History.h"
#include "history/HistoryJSON.h"
#include "history/HistorySeries.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <thread>

namespace twk {
namespace {

// Index of a fixed series by its key.
std::size_t seriesIndex(std::string_view key) {
  for (std::size_t i = 0; i < kHistorySeries.size(); ++i)
    if (kHistorySeries[i].key == key)
      return i;
  ADD_FAILURE() << "no series " << key;
  return 0;
}

SystemSnapshot snapshotAt(double t, double cpu,
                          std::vector<double> cores = {0.5, 0.25}) {
  SystemSnapshot s;
  s.timestamp = Time{t};
  s.clock.now = s.timestamp;
  s.cpu.totalUsage = cpu;
  s.cpu.perCoreUsage = std::move(cores);
  s.memory.totalBytes = 8ull << 30;
  s.memory.usedBytes = 2ull << 30;
  return s;
}

TEST(HistoryTest, PassTierKeepsTheNewestPassesOldestFirst) {
  History history(60); // room for 10 passes
  ASSERT_EQ(history.passCapacity(), 10u);
  for (int i = 0; i < 13; ++i)
    history.append(snapshotAt(1000 + 60 * i, i / 100.0));

  const PassHistory copy = history.passHistory();
  ASSERT_EQ(copy.times.size(), 10u);
  ASSERT_EQ(copy.cores, 2u);
  const std::size_t cpu = seriesIndex("cpu.totalUsage");
  for (std::size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.times[i], 1000 + 60.0 * (i + 3));
    EXPECT_FLOAT_EQ(copy.value(cpu, i), (i + 3) / 100.0f);
    EXPECT_FLOAT_EQ(copy.value(kHistorySeries.size() + 1, i), 0.25f);
  }
}

TEST(HistoryTest, PassCapacityCoversTenMinutesWithinItsBounds) {
  const struct {
    double interval;
    std::size_t capacity;
  } kCases[] = {
      {1, 600},   {2, 300}, {7, 86},   {0.25, 600}, {600, 1},
      {86400, 1}, {0, 600}, {-3, 600}, {NAN, 600},  {INFINITY, 600},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.interval);
    EXPECT_EQ(History(c.interval).passCapacity(), c.capacity);
  }
}

TEST(HistoryTest, MinutesRollUpToMinMeanMaxWithTheFillingMinuteLast) {
  History history(1);
  const std::size_t cpu = seriesIndex("cpu.totalUsage");
  const std::size_t temp = seriesIndex("cpu.temperatureC");
  // Minute 120: three passes, the temperature read in two of them.
  SystemSnapshot a = snapshotAt(120.5, 0.2, {0.1});
  a.cpu.temperatureC = 50;
  SystemSnapshot b = snapshotAt(150, 0.6, {1.7}); // a usage past 1
  SystemSnapshot c = snapshotAt(179.9, 0.4, {0.4});
  c.cpu.temperatureC = 60;
  // Minute 240 (minute 180 had no pass): one pass so far.
  SystemSnapshot d = snapshotAt(241, 0.9, {0.3});
  for (const auto &s : {a, b, c, d})
    history.append(s);

  const MinuteHistory copy = history.minuteHistory();
  ASSERT_EQ(copy.times, (std::vector<double>{120, 240}));
  EXPECT_FLOAT_EQ(copy.stat(cpu, 0, 0), 0.2f);
  EXPECT_FLOAT_EQ(copy.stat(cpu, 0, 1), 0.4f);
  EXPECT_FLOAT_EQ(copy.stat(cpu, 0, 2), 0.6f);
  // The mean of the passes that had a value, not of all three.
  EXPECT_FLOAT_EQ(copy.stat(temp, 0, 1), 55.0f);
  EXPECT_TRUE(std::isnan(copy.stat(temp, 1, 1)));
  EXPECT_FLOAT_EQ(copy.stat(cpu, 1, 0), 0.9f);
  EXPECT_FLOAT_EQ(copy.stat(cpu, 1, 2), 0.9f);
  // A core's closed minutes are kept in 1/254 steps, clamped to 0..1.
  const std::size_t core = kHistorySeries.size();
  EXPECT_NEAR(copy.stat(core, 0, 0), 0.1f, 0.5 / 254);
  EXPECT_FLOAT_EQ(copy.stat(core, 0, 2), 1.0f);
  EXPECT_NEAR(copy.stat(core, 0, 1), (0.1 + 1.7 + 0.4) / 3, 0.5 / 254);

  const auto day = nlohmann::json::parse(minuteHistoryJSON(copy));
  EXPECT_EQ(day["interval"], 60);
  EXPECT_EQ(day["series"]["cpu.temperatureC"],
            nlohmann::json::parse("[[120,50,55,60]]"));
  EXPECT_EQ(day["series"]["cpu.totalUsage"][1][0], 240);
}

TEST(HistoryTest, MinuteTierHoldsTwentyFourHours) {
  History history(60);
  const double start = 1'700'000'040; // a whole minute
  for (int m = 0; m < 1500; ++m)
    history.append(snapshotAt(start + 60 * m, m % 2 ? 1.0 : 0.0));
  const MinuteHistory copy = history.minuteHistory();
  ASSERT_EQ(copy.times.size(), History::kMinutePoints);
  EXPECT_EQ(copy.times.front(), start + 60 * (1500 - 1440));
  EXPECT_EQ(copy.times.back(), start + 60 * 1499);
  for (std::size_t i = 1; i < copy.times.size(); ++i)
    ASSERT_EQ(copy.times[i] - copy.times[i - 1], 60) << i;
}

TEST(HistoryTest, AbsentReadingsAreLeftOutNotWrittenAsZero) {
  History history(1);
  SystemSnapshot s = snapshotAt(1734441234.5614, 0.25, {0.5});
  s.battery.isPresent = false;
  s.battery.level = 0;
  s.gpu.utilization = 0; // a real reading: an idle GPU
  s.power.cpuWatts = 3.5;
  history.append(s);
  s.timestamp = Time{1734441235.5};
  s.cpu.perCoreUsage.clear(); // the core went away
  s.cpu.totalUsage = std::nan("");
  history.append(s);

  const std::string text = passHistoryJSON(history.passHistory());
  EXPECT_TRUE(text.starts_with(
      "{\"interval\":1,\"series\":{\"cpu.totalUsage\":[[1734441234.561,0.25]],"
      "\"cpu.efficiencyFreqMHz\":[],"))
      << text;
  const auto doc = nlohmann::json::parse(text);
  const auto &series = doc["series"];
  ASSERT_EQ(series.size(), kHistorySeries.size() + 1);
  EXPECT_TRUE(series["battery.level"].empty());
  EXPECT_TRUE(series["cpu.temperatureC"].empty());
  EXPECT_TRUE(series["power.gpuWatts"].empty());
  EXPECT_EQ(series["power.cpuWatts"],
            nlohmann::json::parse("[[1734441234.561,3.5],[1734441235.5,3.5]]"));
  EXPECT_EQ(series["gpu.utilization"].size(), 2u);
  EXPECT_EQ(series["memory.usedBytes"][0][1], 2147483648.0);
  EXPECT_EQ(series["cpu.perCoreUsage.0"],
            nlohmann::json::parse("[[1734441234.561,0.5]]"));
}

TEST(HistoryTest, NothingAppendedGivesEmptyDocuments) {
  const History history(1);
  EXPECT_EQ(nlohmann::json::parse(passHistoryJSON(
                history.passHistory()))["series"]["cpu.totalUsage"],
            nlohmann::json::array());
  EXPECT_TRUE(history.minuteHistory().times.empty());
  EXPECT_EQ(history.storageBytes(), 0u);
}

TEST(HistoryTest, ACopyIsAllAReaderTakesFromTheRings) {
  History history(1);
  history.append(snapshotAt(60, 0.1));
  const PassHistory before = history.passHistory();
  const std::string beforeText = passHistoryJSON(before);
  history.append(snapshotAt(61, 0.2));
  EXPECT_EQ(passHistoryJSON(before), beforeText);

  // Readers render while passes keep arriving; every copy they take is
  // whole (times in order, one value per series and time).
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i)
      history.append(snapshotAt(62 + i, (i % 100) / 100.0));
    done = true;
  });
  int copies = 0;
  while (!done || copies == 0) {
    const PassHistory pass = history.passHistory();
    ASSERT_EQ(pass.values.size(), pass.seriesCount() * pass.times.size());
    for (std::size_t i = 1; i < pass.times.size(); ++i)
      ASSERT_LT(pass.times[i - 1], pass.times[i]);
    const MinuteHistory day = history.minuteHistory();
    ASSERT_EQ(day.stats.size(), day.seriesCount() * day.times.size() * 3);
    ASSERT_TRUE(nlohmann::json::accept(passHistoryJSON(pass)));
    ++copies;
  }
  writer.join();
  EXPECT_EQ(history.passHistory().times.back(), 62 + 4999);
}

} // namespace
} // namespace twk
