#include "metrics/MetricsJson.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace twk {
namespace {

using nlohmann::json;

// The example document: a snapshot as constructed, keys in declaration order.
constexpr std::string_view kExample =
    R"({"cpu":{"perCoreUsage":[],"coreKinds":[],"totalUsage":0,"efficiencyFreqMHz":0,"performanceFreqMHz":0,"efficiencyMaxMHz":0,"performanceMaxMHz":0,"perCoreFreqMHz":{},"temperatureC":0},"memory":{"totalBytes":0,"usedBytes":0,"appBytes":0,"wiredBytes":0,"compressedBytes":0,"pressureLevel":0,"pressureFraction":0,"swapUsedBytes":0,"swapTotalBytes":0},"network":{"uploadBytesPerSecond":0,"downloadBytesPerSecond":0,"totalUploaded":0,"totalDownloaded":0},"disk":{"readBytesPerSecond":0,"writeBytesPerSecond":0},"gpu":{"utilization":0,"frequencyMHz":0,"maxFrequencyMHz":0,"temperatureC":0},"battery":{"isPresent":false,"isCharging":false,"onACPower":false,"level":0,"health":0,"cycleCount":0,"maxCapacityWh":0,"designCapacityWh":0,"powerWatts":0,"adapterWatts":0,"timeRemainingMinutes":-1},"clock":{"now":1734441234.561},"ip":{"localIPv4":"","publicIP":"","regionFlag":"","regionName":"","proxyDetected":false,"utunGateway":""},"power":{"cpuWatts":0,"gpuWatts":0,"aneWatts":0,"dramWatts":0,"totalWatts":0,"systemWatts":0,"displayWatts":0},"load":{"value":0},"timestamp":1734441234.561})";

SystemSnapshot exampleSnapshot() {
  testing::FakeWallClock clock(Time{1734441234.561});
  return SystemSnapshot::makeDefault(clock);
}

TEST(MetricsJsonTest, DefaultSnapshotEncodesAsTheExampleAndRoundTrips) {
  auto encoded = encodeSnapshot(exampleSnapshot());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, kExample);

  auto decoded = decodeSnapshot(kExample);
  ASSERT_TRUE(decoded) << decoded.error;
  EXPECT_EQ(*decoded.value, exampleSnapshot());
  EXPECT_EQ(encodeSnapshot(*decoded.value), encoded);
}

TEST(MetricsJsonTest, EveryKeyIsAlwaysPresent) {
  const json doc = json::parse(*encodeSnapshot(exampleSnapshot()));
  ASSERT_EQ(doc.size(), 11u);
  const std::pair<const char *, std::size_t> kRecords[] = {
      {"cpu", 9},   {"memory", 9},   {"network", 4}, {"disk", 2},
      {"gpu", 4},   {"battery", 11}, {"clock", 1},   {"ip", 6},
      {"power", 7}, {"load", 1}};
  std::size_t total = 0;
  for (auto [key, count] : kRecords) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(doc.contains(key));
    EXPECT_EQ(doc[key].size(), count);
    total += doc[key].size();
  }
  EXPECT_EQ(total, 54u);
  EXPECT_TRUE(doc["timestamp"].is_number_float());
  EXPECT_EQ(doc["battery"]["timeRemainingMinutes"], -1);
}

TEST(MetricsJsonTest, FilledRecordsRoundTripExactly) {
  SystemSnapshot s = exampleSnapshot();
  s.cpu.perCoreUsage = {0.1, 1.0 / 3.0, 0.0, 1.0};
  s.cpu.coreKinds = {CoreKind::performance, CoreKind::efficiency,
                     CoreKind::unknown, CoreKind::performance};
  s.cpu.totalUsage = 0.3583333333333333;
  s.cpu.perCoreFreqMHz = {{"cpu0", 2424.0}, {"cpu1", 972.5}};
  s.memory.totalBytes = 17179869184ull;
  s.memory.usedBytes = std::numeric_limits<std::uint64_t>::max();
  s.memory.pressureLevel = 4;
  s.memory.pressureFraction = 0.1337;
  s.network.uploadBytesPerSecond = 1e-7;
  s.network.downloadBytesPerSecond = 1.7976931348623157e308;
  s.battery.timeRemainingMinutes = 312;
  s.battery.cycleCount = -5;
  s.ip.regionFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  s.ip.regionName = "quote \" slash \\ newline \n tab \t bell \x07";
  s.clock.now = Time{1734441234.5};
  s.timestamp = Time{1734441234.4999998};

  auto encoded = encodeSnapshot(s);
  ASSERT_TRUE(encoded);
  EXPECT_NE(
      encoded->find(
          R"("coreKinds":[{"performance":{}},{"efficiency":{}},{"unknown":{}},{"performance":{}}])"),
      std::string::npos);
  EXPECT_NE(
      encoded->find("\"regionFlag\":\"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\""),
      std::string::npos)
      << "non-ASCII written as UTF-8, not escaped";
  EXPECT_NE(encoded->find(R"(newline \n tab \t bell \u0007)"),
            std::string::npos);

  auto decoded = decodeSnapshot(*encoded);
  ASSERT_TRUE(decoded) << decoded.error;
  EXPECT_EQ(*decoded.value, s);
}

TEST(MetricsJsonTest, NonFiniteDoubleFailsTheWholeEncoding) {
  const double kBad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()};
  for (double bad : kBad) {
    SystemSnapshot s = exampleSnapshot();
    s.cpu.perCoreUsage = {0.5, bad};
    EXPECT_FALSE(encodeSnapshot(s));
    s = exampleSnapshot();
    s.cpu.perCoreFreqMHz["cpu3"] = bad;
    EXPECT_FALSE(encodeSnapshot(s));
    s = exampleSnapshot();
    s.timestamp = Time{bad};
    EXPECT_FALSE(encodeSnapshot(s));
  }
}

TEST(MetricsJsonTest, CoreKindDecoding) {
  const struct {
    const char *json;
    std::optional<CoreKind> kind;
    bool keyCountError;
  } kCases[] = {
      {R"({"efficiency":{}})", CoreKind::efficiency, false},
      {R"({"performance":{}})", CoreKind::performance, false},
      {R"({"unknown":{"x":1}})", CoreKind::unknown, false},
      {R"({"efficiency":{},"x":1})", CoreKind::efficiency, false},
      {R"({"efficiency":{},"performance":{}})", std::nullopt, true},
      {R"({})", std::nullopt, true},
      {R"({"fast":{}})", std::nullopt, true},
      {R"({"efficiency":1})", std::nullopt, false},
      {R"("efficiency")", std::nullopt, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.json);
    auto r = decodeCoreKind(json::parse(c.json));
    EXPECT_EQ(r.value, c.kind);
    if (c.keyCountError) {
      EXPECT_EQ(r.error, kCoreKindKeyCountError);
    } else if (!c.kind) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(MetricsJsonTest, StrictDecodingFailsTheWholeDocument) {
  const json good = json::parse(kExample);
  // Each change fails the whole document with a message naming the key.
  const struct {
    void (*change)(json &);
    const char *error;
  } kCases[] = {
      {[](json &d) { d.erase("load"); }, "load: key not found"},
      {[](json &d) { d["battery"].erase("cycleCount"); },
       "battery.cycleCount: key not found"},
      {[](json &d) { d["ip"]["localIPv4"] = 7; },
       "ip.localIPv4: expected a string"},
      {[](json &d) { d["memory"]["totalBytes"] = -1; },
       "memory.totalBytes: expected an unsigned integer"},
      {[](json &d) { d["memory"]["totalBytes"] = 1.5; },
       "memory.totalBytes: expected an unsigned integer"},
      {[](json &d) { d["memory"]["pressureLevel"] = "1"; },
       "memory.pressureLevel: expected an integer"},
      {[](json &d) {
         d["cpu"]["perCoreUsage"] = {0.5, "x"};
       },
       "cpu.perCoreUsage: expected numbers"},
      {[](json &d) { d["cpu"]["perCoreUsage"] = 0.5; },
       "cpu.perCoreUsage: expected an array"},
      {[](json &d) { d["cpu"]["coreKinds"] = json::array({json::object()}); },
       "cpu.coreKinds: Invalid number of keys found, expected one."},
      {[](json &d) {
         d["cpu"]["perCoreFreqMHz"] = {{"cpu0", "fast"}};
       },
       "cpu.perCoreFreqMHz: expected numbers"},
      {[](json &d) { d["battery"]["isPresent"] = 0; },
       "battery.isPresent: expected a boolean"},
      {[](json &d) { d["gpu"] = json::array(); }, "gpu: expected an object"},
      {[](json &d) { d["timestamp"] = "now"; }, "timestamp: expected a number"},
      // The first failure in document order is the one reported.
      {[](json &d) {
         d["power"].erase("cpuWatts");
         d["cpu"].erase("temperatureC");
       },
       "cpu.temperatureC: key not found"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.error);
    json doc = good;
    c.change(doc);
    auto decoded = decodeSnapshotObject(doc);
    EXPECT_FALSE(decoded);
    EXPECT_EQ(decoded.error, c.error);
  }
  EXPECT_FALSE(decodeSnapshot("{\"cpu\":"));
  // Unknown keys are ignored; an integral number is a valid double.
  json doc = good;
  doc["extra"] = true;
  doc["gpu"]["utilization"] = 1;
  auto extra = decodeSnapshotObject(doc);
  ASSERT_TRUE(extra) << extra.error;
  EXPECT_EQ(extra.value->gpu.utilization, 1.0);
}

TEST(MetricsJsonTest, TimeKeepsItsFraction) {
  SystemSnapshot s = exampleSnapshot();
  s.timestamp = Time{1734441234.5};
  auto decoded = decodeSnapshot(*encodeSnapshot(s));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded.value->timestamp.secondsSince1970, 1734441234.5);
  EXPECT_NE(encodeSnapshot(s)->find("\"timestamp\":1734441234.5}"),
            std::string::npos);
}

} // namespace
} // namespace twk
