#include "readers/TemperatureReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace twk {
namespace {

TEST(TemperatureReader, GroupsRangeAndNames) {
  const struct {
    const char *what;
    std::vector<SensorReading> sensors;
    double cpu, gpu;
  } kCases[] = {
      {"no sensors", {}, 0, 0},
      {"cluster and GPU sensors",
       {{"eACC MTR Temp Sensor0", 40.0},
        {"pACC MTR Temp Sensor2", 50.0},
        {"GPU MTR Temp Sensor1", 45.0}},
       45.0,
       45.0},
      {"SOC sensors count for the CPU",
       {{"SOC MTR Temp Sensor0", 60.0}, {"GPU MTR Temp Sensor4", 30.0}},
       60.0,
       30.0},
      {"die sensors only: the GPU takes the CPU value",
       {{"PMU tdie1", 40.0}, {"PMU tdie2", 50.0}, {"PMU tdie3", 60.0}},
       50.0,
       50.0},
      {"GPU sensors only", {{"GPU1", 41.0}, {"GPU2", 43.0}}, 0, 42.0},
      {"names beginning with none of the prefixes change nothing",
       {{"PMU tdie1", 50.0},
        {"PMU tcal", 90.0},
        {"NAND CH0 temp", 80.0},
        {"gpu lowercase", 99.0},
        {"pACC", 99.0}},
       50.0,
       50.0},
      {"range: exactly 150 counts, 150.5, 0 and below are dropped",
       {{"PMU tdie1", 150.0},
        {"PMU tdie2", 150.5},
        {"PMU tdie3", 0.0},
        {"PMU tdie4", -12.0},
        {"GPU1", 0.0}},
       150.0,
       150.0},
      {"not a number is dropped",
       {{"GPU1", std::nan("")}, {"GPU2", 44.0}},
       0,
       44.0},
      {"same name: the later sensor replaces the earlier",
       {{"PMU tdie1", 90.0}, {"PMU tdie2", 40.0}, {"PMU tdie1", 60.0}},
       50.0,
       50.0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.what);
    testing::FakeTemperatureSensors sensors;
    sensors.services = c.sensors;
    const auto r = TemperatureReader(sensors).sample();
    EXPECT_DOUBLE_EQ(r.cpuCelsius, c.cpu);
    EXPECT_DOUBLE_EQ(r.gpuCelsius, c.gpu);
  }
}

TEST(TemperatureReader, UnreachableSensorSystemGivesZeros) {
  testing::FakeTemperatureSensors sensors; // never set
  EXPECT_EQ(TemperatureReader(sensors).sample(), TemperatureReader::Result{});
}

} // namespace
} // namespace twk
