#include "app/MetricsExposition.h"

#include "platform/linux/processes/RunProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>

namespace twk {
namespace {

using testing::TempDir;

// A snapshot whose strings need every escape the format has.
SystemSnapshot sampleSnapshot() {
  SystemSnapshot s;
  s.timestamp = Time{1700000000.5};
  s.cpu.perCoreUsage = {0.25, 0.75};
  s.cpu.coreKinds = {CoreKind::efficiency, CoreKind::performance};
  s.cpu.totalUsage = 0.5;
  s.cpu.performanceFreqMHz = 3200;
  s.cpu.perCoreFreqMHz = {{"cpu0", 1800}, {"odd \"core\"\\\nname", 900}};
  s.memory.totalBytes = 17179869184ull;
  s.memory.usedBytes = 8589934592ull;
  s.network.totalUploaded = 123456789ull;
  s.network.downloadBytesPerSecond = 2048.5;
  s.ip.localIPv4 = "192.168.1.20";
  s.ip.regionName = "Back\\slash \"Quoted\"\nLine";
  s.ip.utunGateway = "bad\xFFutf8";
  s.battery = {true, true, false, 0.8, 0.95, 321, 50, 52.6, 12.5, 0, 90};
  s.power.cpuWatts = 4;
  s.power.totalWatts = 10;
  s.load.value = 0.75;
  return s;
}

// The exposition as the Prometheus client library's parser reads it; a
// null document when the parser is not installed.
nlohmann::json parseWithClientLibrary(const std::string &text) {
  const std::filesystem::path python = "/usr/bin/python3";
  if (!std::filesystem::exists(python))
    return nullptr;
  TempDir dir;
  const auto file = dir.write("metrics.txt", text);
  const auto out =
      runProcess(python, {TWK_TESTS_DIR "/app/parse_exposition.py", file}, 20);
  if (!out)
    return nullptr;
  auto result = nlohmann::json::parse(*out, nullptr, false);
  if (result.is_discarded() || result.contains("missing"))
    return nullptr;
  return result;
}

TEST(MetricsExpositionTest, ParsesWithTheClientLibraryAndKeepsEveryFigure) {
  ExpositionCounters counters;
  counters.passes = 7;
  counters.energyJoules[0] = 40;
  const SystemSnapshot s = sampleSnapshot();
  const auto parsed =
      parseWithClientLibrary(renderExposition(&s, counters, "1.2.3"));
  if (parsed.is_null())
    GTEST_SKIP() << "python3-prometheus-client is not installed";
  ASSERT_TRUE(parsed.contains("families")) << parsed.dump();

  // (sample name, labels) -> value, and family -> type.
  std::map<std::pair<std::string, std::string>, double> samples;
  std::map<std::string, std::string> types;
  for (const auto &family : parsed["families"]) {
    types[family["name"]] = family["type"];
    for (const auto &sample : family["samples"])
      samples[{sample[0], sample[1].dump()}] = sample[2];
  }
  const auto value = [&](const std::string &name,
                         const nlohmann::json &labels =
                             nlohmann::json::object()) {
    const auto it = samples.find({name, labels.dump()});
    return it == samples.end() ? -1.0 : it->second;
  };
  EXPECT_EQ(value("twk_helper_info", {{"version", "1.2.3"}}), 1);
  EXPECT_EQ(value("twk_helper_passes_total"), 7);
  EXPECT_EQ(value("twk_memory_total_bytes"), 17179869184.0);
  EXPECT_EQ(value("twk_cpu_core_usage_ratio",
                  {{"core", "1"}, {"kind", "performance"}}),
            0.75);
  EXPECT_EQ(
      value("twk_cpu_cluster_frequency_hertz", {{"cluster", "performance"}}),
      3.2e9);
  // Label values come back exactly as they were, escapes undone.
  EXPECT_EQ(
      value("twk_cpu_core_frequency_hertz", {{"core", "odd \"core\"\\\nname"}}),
      9e8);
  EXPECT_EQ(value("twk_network_identity_info",
                  {{"local_ipv4", "192.168.1.20"},
                   {"public_ip", ""},
                   {"region_name", "Back\\slash \"Quoted\"\nLine"},
                   {"utun_gateway", "bad\xEF\xBF\xBDutf8"}}),
            1);
  EXPECT_EQ(value("twk_network_transmit_bytes_total"), 123456789.0);
  EXPECT_EQ(value("twk_battery_full_capacity_joules"), 50 * 3600.0);
  EXPECT_EQ(value("twk_battery_time_remaining_seconds"), 90 * 60.0);
  EXPECT_EQ(value("twk_power_watts", {{"domain", "cpu"}}), 4);
  EXPECT_EQ(value("twk_energy_joules_total", {{"domain", "cpu"}}), 40);
  EXPECT_EQ(value("twk_load_index_ratio"), 0.75);
  // The parser names a counter family without its _total suffix.
  EXPECT_EQ(types["twk_energy_joules"], "counter");
  EXPECT_EQ(types["twk_network_receive_bytes"], "counter");
  EXPECT_EQ(types["twk_memory_used_bytes"], "gauge");
}

// The rules a lenient parser lets pass: HELP and TYPE once and before the
// family's samples, no series twice, counters ending in _total, a unit in
// every name that measures something.
TEST(MetricsExpositionTest, FollowsTheFormatsNamingAndOrderRules) {
  const std::set<std::string> unitless = {"twk_helper_info",
                                          "twk_network_identity_info",
                                          "twk_network_proxy_detected",
                                          "twk_battery_present",
                                          "twk_battery_on_ac_power",
                                          "twk_battery_charging",
                                          "twk_memory_pressure_level"};
  const std::vector<std::string> units = {
      "_ratio", "_bytes",  "_hertz", "_celsius",         "_seconds",
      "_watts", "_joules", "_total", "_bytes_per_second"};
  const SystemSnapshot s = sampleSnapshot();
  const std::string text = renderExposition(&s, ExpositionCounters{}, "1");

  std::map<std::string, std::string> typeOf;
  std::set<std::string> helped;
  std::set<std::string> series;
  std::set<std::string> sampled;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last line without a line feed";
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    SCOPED_TRACE(line);
    if (line.starts_with("# HELP ")) {
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(helped.insert(name).second) << "HELP twice";
      EXPECT_FALSE(sampled.contains(name)) << "HELP after samples";
      continue;
    }
    if (line.starts_with("# TYPE ")) {
      const auto space = line.find(' ', 7);
      const std::string name = line.substr(7, space - 7);
      const std::string type = line.substr(space + 1);
      EXPECT_TRUE(typeOf.emplace(name, type).second) << "TYPE twice";
      EXPECT_FALSE(sampled.contains(name)) << "TYPE after samples";
      EXPECT_TRUE(type == "gauge" || type == "counter");
      EXPECT_EQ(type == "counter", name.ends_with("_total"));
      if (!unitless.contains(name)) {
        EXPECT_TRUE(std::any_of(
            units.begin(), units.end(),
            [&](const std::string &u) { return name.ends_with(u); }))
            << "no unit in " << name;
      }
      continue;
    }
    const std::string key = line.substr(0, line.rfind(' '));
    const std::string name = key.substr(0, key.find('{'));
    EXPECT_TRUE(typeOf.contains(name)) << "sample before its TYPE";
    EXPECT_TRUE(name.starts_with("twk_"));
    EXPECT_TRUE(series.insert(key).second) << "series twice";
    sampled.insert(name);
  }
  EXPECT_EQ(helped.size(), typeOf.size());
  // The escapes themselves, as the format spells them.
  EXPECT_NE(text.find(R"(region_name="Back\\slash \"Quoted\"\nLine")"),
            std::string::npos);
  EXPECT_EQ(typeOf["twk_energy_joules_total"], "counter");
}

TEST(MetricsExpositionTest, BeforeTheFirstPassOnlyTheHelpersOwnSeries) {
  MetricsExposition exposition(1.0, "9.9");
  EXPECT_EQ(exposition.text(),
            "# HELP twk_helper_info The helper's version; always 1.\n"
            "# TYPE twk_helper_info gauge\n"
            "twk_helper_info{version=\"9.9\"} 1\n"
            "# HELP twk_helper_passes_total Sampling passes published since "
            "the helper started.\n"
            "# TYPE twk_helper_passes_total counter\n"
            "twk_helper_passes_total 0\n");
}

TEST(MetricsExpositionTest, EnergyCountsPowerOverTheTimeBetweenPasses) {
  MetricsExposition exposition(1.0, "1");
  SystemSnapshot s;
  s.power.cpuWatts = 10;
  s.power.gpuWatts = -3; // not a figure of power drawn: adds nothing
  const struct {
    double at;
    double cpuJoules;
  } kPasses[] = {
      {100.0, 0},  // the first pass has no interval behind it
      {101.0, 10}, // one second at 10 W
      {103.5, 35}, // 2.5 s: a late pass still within three intervals
      {110.0, 35}, // a 6.5 s gap (suspended): unknown, nothing added
      {110.0, 35}, // no time passed
      {109.0, 35}, // the clock went back
      {110.5, 50}, // 1.5 s from the pass the clock went back to
  };
  for (const auto &pass : kPasses) {
    SCOPED_TRACE(pass.at);
    s.timestamp = Time{pass.at};
    exposition.update(s);
    const std::string text = exposition.text();
    char line[96];
    std::snprintf(line, sizeof line,
                  "twk_energy_joules_total{domain=\"cpu\"} %g\n",
                  pass.cpuJoules);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("twk_energy_joules_total{domain=\"gpu\"} 0\n"),
              std::string::npos);
  }
  EXPECT_NE(exposition.text().find("twk_helper_passes_total 7\n"),
            std::string::npos);
}

TEST(MetricsExpositionTest, NonFiniteFiguresUseTheFormatsSpelling) {
  SystemSnapshot s;
  s.cpu.totalUsage = std::numeric_limits<double>::quiet_NaN();
  s.gpu.utilization = std::numeric_limits<double>::infinity();
  const std::string text = renderExposition(&s, ExpositionCounters{}, "1");
  EXPECT_NE(text.find("twk_cpu_usage_ratio NaN\n"), std::string::npos);
  EXPECT_NE(text.find("twk_gpu_utilization_ratio +Inf\n"), std::string::npos);
}

} // namespace
} // namespace twk
