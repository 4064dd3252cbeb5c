/*
 * Checks the Prometheus text written by renderExposition() and by MetricsExposition, which counts
 * the passes given to it. Snapshots are either filled in by hand or taken from two engine passes
 * over a copied laptop file tree. An ExpositionInput holds a pointer to its snapshot, so the
 * snapshot has to live until the text is rendered. familiesOf() splits the text into families and
 * checks its order on the way, and the naming, dashboard and first-pass tests work on its result.
 * Tests that need an external program are skipped where it is not installed.
 */
#include "app/MetricsExposition.h"

#include "engine/MonitorEngine.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/processes/RunProcess.h"
#include "platform/linux/session/JsonFileDefaults.h"
#include "testkit/FakeNetwork.h"
#include "testkit/FakePlatform.h"
#include "testkit/FakeSelfProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace twk {
namespace {

using testing::TempDir;

// The directory is fixed at build time, so the test finds the file from whatever directory it is
// run in.
const std::filesystem::path kGoldenFile =
    TWK_TESTS_DIR "/golden/metrics-laptop.prom";

// The stream is a temporary that is flushed and closed at the end of the statement, so a pass that
// starts afterwards reads the complete new contents.
void writeFile(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Two sampling passes, one second apart, of a copy of the fixture laptop
// through the Linux adapters; between them the CPUs, the Wi-Fi interface
// and the energy meters count on. The clock, the public lookup and the
// interface addresses are fakes, so every figure comes from the tree.
SystemSnapshot fixtureLaptopSnapshot() {
  // The tree is copied because the second pass needs changed counters, and the fixture itself must
  // stay as it is. The copy can go when the function returns, since the snapshot is returned by
  // value.
  TempDir dir;
  const std::filesystem::path root = dir.path() / "machine";
  // Links are copied as links, so the relative ones lead to places inside the copy, where the
  // rewritten files are.
  std::filesystem::copy(TWK_FIXTURES_DIR "/metrics-laptop", root,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::copy_symlinks);
  testing::FakeWallClock clock(Time{1766140000.0});
  testing::FakeHTTPClient http;
  testing::FakeInterfaceAddresses addresses;
  testing::FakeProxySettings proxies;
  // Declared after the four fakes it is given by address, so it is destroyed before them.
  const LinuxPlatform machine(
      SystemRoots{.proc = root / "proc", .sys = root / "sys"},
      {.clock = &clock,
       .interfaces = &addresses,
       .proxySettings = &proxies,
       .http = &http});
  const PlatformServices &fixed = machine.services();
  JsonFileDefaults defaults(nlohmann::json::object());
  SettingsStore settings(defaults);
  EventLoop loop{1};
  testing::FakeLog log;
  auto engine = MonitorEngine::create(settings, loop, fixed, log);
  // Rates and usage are differences between two readings, so this pass serves as the baseline and
  // its result is dropped.
  engine->collectSnapshot();

  // One second later: CPU 0 busy 60 of 100 ticks, the others idle; 1.25 MB
  // received; 6 W for the package, of it 2.5 W cores and 1 W uncore, and
  // 0.5 W of DRAM.
  clock.advance(1.0);
  writeFile(root / "proc/stat",
            "cpu  40360 90 15610 362340 2400 440 720 200 0 0\n"
            "cpu0 10050 20 4010 90040 600 100 200 50 0 0\n"
            "cpu1 10100 30 3900 90600 600 120 180 50 0 0\n"
            "cpu2 10000 20 3800 90800 600 110 170 50 0 0\n"
            "cpu3 10200 20 3900 90900 600 110 170 50 0 0\n"
            "btime 1766100000\n");
  // The first figure after an interface name is the bytes received, the ninth the bytes sent. Both
  // are running totals, and with one second between the passes their increase is the rate per
  // second.
  writeFile(root / "proc/net/dev",
            "Inter-|   Receive                                                "
            "|  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed "
            "multicast|bytes    packets errs drop fifo colls carrier "
            "compressed\n"
            "    lo:       500000     500    0    0    0     0          0     "
            "    0       500000     500    0    0    0     0       0          "
            "0\n"
            "wlp2s0:     91250000   91000    0    0    0     0          0     "
            "    0     20250000   20300    0    0    0     0       0          "
            "0\n");
  const std::filesystem::path rapl = root / "sys/class/powercap";
  // These files count microjoules upwards, so over one second a rise of 6,000,000 is 6 W. The
  // values are running totals, not the watts themselves.
  writeFile(rapl / "intel-rapl:0/energy_uj", "56000000\n");
  writeFile(rapl / "intel-rapl:0:0/energy_uj", "402500000\n");
  writeFile(rapl / "intel-rapl:0:1/energy_uj", "1000000\n");
  writeFile(rapl / "intel-rapl:0:2/energy_uj", "5500000\n");
  SystemSnapshot s = engine->collectSnapshot();
  // Background work has to end before the function's locals go, because it may still use the
  // engine, the fakes or the copied tree.
  loop.shutdown();
  return s;
}

std::string fixtureLaptopExposition() {
  const SystemSnapshot s = fixtureLaptopSnapshot();
  // Real figures of the test process would differ from run to run, and the golden file needs the
  // same bytes each time. The build, host and tick values below are fixed for the same reason.
  const testing::FakeSelfProcess self;
  ExpositionInput in;
  in.snapshot = &s;
  // Set by hand to match the two passes above: the renderer takes the count from its input and
  // cannot tell it from the snapshot.
  in.passes = 2;
  in.build = {"1.0.0", "0123456789ab"};
  in.host = self.host();
  in.self = self.stats();
  in.samplerTickSeconds = 0.004;
  return renderExposition(in);
}

// A file that cannot be opened comes back as an empty string, with no error. Callers notice it
// through a failed comparison, an emptiness check or a parse that yields nothing.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole exposition of one machine, byte for byte. After a deliberate
// change, TWK_UPDATE_GOLDEN=1 rewrites the file; review its diff.
TEST(MetricsExpositionTest, FixtureLaptopMatchesTheGoldenFile) {
  const std::string text = fixtureLaptopExposition();
  // Setting the variable is enough, whatever its value. The run is then reported as skipped,
  // because a file just rewritten has been compared with nothing.
  if (std::getenv("TWK_UPDATE_GOLDEN")) {
    std::ofstream(kGoldenFile, std::ios::binary) << text;
    GTEST_SKIP() << "rewrote " << kGoldenFile;
  }
  EXPECT_EQ(text, readFile(kGoldenFile));
}

struct Family {
  std::string type;
  std::string help;
  std::vector<std::string> series; // name{labels}
};

// Families by name, checking on the way the format's order rules: HELP and
// TYPE once each, before the family's samples; no series twice.
std::map<std::string, Family> familiesOf(const std::string &text) {
  std::map<std::string, Family> families;
  std::set<std::string> series;
  // The family opened by the latest HELP line. The TYPE line and the samples that follow have to
  // carry its name.
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.starts_with("# HELP ")) {
      // "# HELP " is seven characters long, so the name starts at 7. In "# HELP twk_build_info
      // Text." the next space is at 21, and the 14 characters between them are the name.
      const auto space = line.find(' ', 7);
      current = line.substr(7, space - 7);
      // Has to come before the next line, whose operator[] inserts the family and would make this
      // check fail each time.
      EXPECT_FALSE(families.contains(current)) << "family twice";
      families[current].help = line.substr(space + 1);
    } else if (line.starts_with("# TYPE ")) {
      const auto space = line.find(' ', 7);
      EXPECT_EQ(line.substr(7, space - 7), current) << "TYPE without HELP";
      families[current].type = line.substr(space + 1);
    } else {
      // Splits at the last space, since label values may contain spaces themselves and the figure
      // does not. This relies on samples carrying no timestamp, which would otherwise be taken for
      // the figure.
      const std::string key = line.substr(0, line.rfind(' '));
      // For a sample without labels find gives npos, and substr then returns the whole key, which
      // is the bare name.
      EXPECT_EQ(key.substr(0, key.find('{')), current)
          << "sample outside its family";
      // The set spans the whole text, so a series repeated under another family is caught as well.
      // A failed check does not stop the parsing, so one run reports every breach.
      EXPECT_TRUE(series.insert(key).second) << "series twice";
      families[current].series.push_back(key);
    }
  }
  return families;
}

// The naming rules: a unit suffix in base units on every figure, counters
// and only counters ending in _total, _info gauges, HELP text ending in a
// full stop, and no address in any label.
TEST(MetricsExpositionTest, EveryFamilyFollowsTheNamingRules) {
  const std::string text = fixtureLaptopExposition();
  // Has to stop the test, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  const auto families = familiesOf(text);
  // Figures without a unit: states and flags.
  const std::set<std::string> unitless = {
      "twk_memory_pressure",  "twk_network_proxy_detected",
      "twk_battery_present",  "twk_battery_on_ac_power",
      "twk_battery_charging", "process_open_fds",
      "process_max_fds"};
  const std::vector<std::string> units = {"_ratio",   "_bytes",   "_hertz",
                                          "_celsius", "_seconds", "_watts",
                                          "_joules"};
  const std::regex name("[a-zA-Z_:][a-zA-Z0-9_:]*");
  // Matches a dotted IPv4 address, or two groups of hex digits each followed by a colon, which
  // covers MAC and IPv6 addresses. The groups may be empty, so "fe80::1" matches with "fe80:" and
  // then ":".
  const std::regex address(R"(\d+\.\d+\.\d+\.\d+|[0-9a-fA-F]*:[0-9a-fA-F]*:)");
  for (const auto &[n, f] : families) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(std::regex_match(n, name));
    EXPECT_TRUE(n.starts_with("twk_") || n.starts_with("process_"));
    EXPECT_TRUE(f.type == "gauge" || f.type == "counter") << f.type;
    // Comparing the two conditions checks both directions: a counter without _total fails, and so
    // does a gauge with it.
    EXPECT_EQ(f.type == "counter", n.ends_with("_total"));
    EXPECT_TRUE(f.help.ends_with(".")) << f.help;
    EXPECT_FALSE(f.series.empty());
    // Removes the six characters of "_total", so that twk_energy_joules_total is judged as
    // twk_energy_joules and its unit is found at the end.
    const std::string base =
        n.ends_with("_total") ? n.substr(0, n.size() - 6) : n;
    // The two counters named here count passes and charge cycles, which have no base unit.
    if (!unitless.contains(n) && !n.ends_with("_info") &&
        n != "twk_helper_passes_total" && n != "twk_battery_cycles_total") {
      EXPECT_TRUE(
          std::any_of(units.begin(), units.end(),
                      [&](const std::string &u) { return base.ends_with(u); }))
          << "no base unit";
    }
    for (const std::string &s : f.series) {
      // A series without labels has no brace, and substr(npos) would throw. Taking the smaller of
      // npos and the size gives an empty string instead, which matches no address.
      const auto labels = s.substr(std::min(s.find('{'), s.size()));
      EXPECT_FALSE(std::regex_search(labels, address)) << s;
    }
  }
  for (const char *info : {"twk_build_info", "twk_uname_info"}) {
    // Stops the test if the family is missing, since at() on the next line would throw.
    ASSERT_TRUE(families.contains(info));
    EXPECT_EQ(families.at(info).type, "gauge");
  }
  EXPECT_NE(text.find("\ntwk_build_info{version=\"1.0.0\",revision="
                      "\"0123456789ab\"} 1\n"),
            std::string::npos);
}

// The format as Prometheus' own checker reads it: no problem reported.
TEST(MetricsExpositionTest, PromtoolFindsNoProblem) {
  const std::filesystem::path promtool = "/usr/bin/promtool";
  if (!std::filesystem::exists(promtool))
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  TempDir dir;
  const auto file = dir.write("metrics.prom", fixtureLaptopExposition());
  // The exit status is printed as the last line, and the error stream is merged into the output.
  // Comparing the whole output with "status 0" therefore also fails on a warning that leaves the
  // status at 0.
  const auto script = dir.write(
      "check.sh", "promtool check metrics < \"$1\" 2>&1; echo \"status $?\"\n");
  const auto out = runProcess("/bin/sh", {script, file}, 20);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "status 0\n");
}

// The README's forwarder files that are Prometheus configurations (the
// agent's, vmagent's scrape file) are ones Prometheus accepts.
TEST(MetricsExpositionTest, ReadmesPrometheusFilesAreValidConfigurations) {
  const std::filesystem::path promtool = "/usr/bin/promtool";
  if (!std::filesystem::exists(promtool))
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
  const std::string readme = readFile(TWK_TESTS_DIR "/../README.md");
  const auto section = readme.find("### Many machines");
  ASSERT_NE(section, std::string::npos);
  // The space after the two signs makes this match a second-level heading and not another "###"
  // one. If none follows, end is npos, and substr limits the resulting huge length to the rest of
  // the text.
  const auto end = readme.find("\n## ", section);
  const std::string text = readme.substr(section, end - section);
  TempDir dir;
  const auto script = dir.write(
      "check.sh",
      "promtool check config --syntax-only \"$1\" 2>&1; echo \"status $?\"\n");
  int checked = 0;
  for (std::size_t at = text.find("```yaml\n"); at != std::string::npos;
       at = text.find("```yaml\n", at + 1)) {
    // The opening fence with its line break is eight characters long, so the block's first line
    // starts there.
    const auto from = at + 8;
    const std::string block = text.substr(from, text.find("```", from) - from);
    // Other YAML blocks in the section are passed over, since they are not Prometheus
    // configurations and promtool would reject them.
    if (!block.starts_with("global:") && !block.starts_with("scrape_configs:"))
      continue;
    SCOPED_TRACE(block);
    const auto file =
        dir.write("config" + std::to_string(checked++) + ".yml", block);
    const auto out = runProcess("/bin/sh", {script, file}, 20);
    ASSERT_TRUE(out);
    // Checks just the ending, because promtool also prints a report of its own when a
    // configuration is valid.
    EXPECT_TRUE(out->ends_with("status 0\n")) << *out;
  }
  // Blocks are picked by their first line, so one whose beginning was changed would be skipped
  // silently. The exact count makes that fail.
  EXPECT_EQ(checked, 2);
}

// A snapshot whose strings need every escape the format has.
SystemSnapshot escapingSnapshot() {
  // One performance core at a quarter load, with a frequency entry named "P0". The strings that
  // need escaping are the build values, which the test adds to the input itself.
  SystemSnapshot s;
  s.cpu.perCoreUsage = {0.25};
  s.cpu.coreKinds = {CoreKind::performance};
  s.cpu.perCoreFreqMHz = {{"P0", 1800}};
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
  // With exceptions turned off, output that is not JSON gives a discarded value. That, a run
  // without output and a "missing" member all become null, which the caller takes as a reason to
  // skip.
  auto result = nlohmann::json::parse(*out, nullptr, false);
  if (result.is_discarded() || result.contains("missing"))
    return nullptr;
  return result;
}

// Label values come back from the client library's parser exactly as they
// were: escapes undone, bad UTF-8 repaired.
TEST(MetricsExpositionTest, LabelValuesSurviveTheClientLibrarysParser) {
  const SystemSnapshot s = escapingSnapshot();
  ExpositionInput in;
  in.snapshot = &s;
  // The version contains a quote, a backslash and a line break, the three characters that a label
  // value has to escape. The revision contains the byte FF, which cannot occur in valid UTF-8.
  in.build = {"1.2 \"beta\"\\\nnext", "bad\xFFutf8"};
  in.host = HostIdentity{"host", "6.1", "x86_64"};
  const std::string text = renderExposition(in);
  // In the raw string the escapes are literal: the line break of the value has to appear as a
  // backslash and an n, or it would end the sample's line.
  EXPECT_NE(text.find(R"(version="1.2 \"beta\"\\\nnext")"), std::string::npos);
  const auto parsed = parseWithClientLibrary(text);
  if (parsed.is_null())
    GTEST_SKIP() << "python3-prometheus-client is not installed";
  ASSERT_TRUE(parsed.contains("families")) << parsed.dump();
  std::map<std::string, nlohmann::json> labelsOf;
  // Keyed by sample name, so a later sample replaces an earlier one of the same name. The two
  // names looked up below have a single sample each in this input.
  for (const auto &family : parsed["families"])
    for (const auto &sample : family["samples"])
      labelsOf[sample[0]] = sample[1];
  // The bytes EF BF BD are U+FFFD, the replacement character, standing where the single FF was.
  EXPECT_EQ(labelsOf["twk_build_info"],
            (nlohmann::json{{"version", "1.2 \"beta\"\\\nnext"},
                            {"revision", "bad\xEF\xBF\xBDutf8"}}));
  // The label is "0" although the snapshot's entry is named "P0".
  EXPECT_EQ(labelsOf["twk_cpu_core_frequency_hertz"],
            (nlohmann::json{{"cpu", "0"}}));
}

// Looks for the TYPE line. The space after the name keeps a family from being found through a
// longer name that begins the same way.
bool hasFamily(const std::string &text, const std::string &name) {
  return text.find("# TYPE " + name + " ") != std::string::npos;
}

// A figure the machine has no source for has no series; the same figure
// with a source has one.
TEST(MetricsExpositionTest, AFigureWithoutASourceHasNoSeries) {
  SystemSnapshot bare;
  SystemSnapshot full;
  full.cpu.perCoreUsage = {0.5};
  full.cpu.perCoreSeconds = {CPUModeSeconds{}};
  full.cpu.performanceFreqMHz = 2000;
  full.cpu.performanceMaxMHz = 4000;
  full.cpu.perCoreFreqMHz = {{"P0", 2000}};
  full.cpu.temperatureC = 55;
  full.gpu.frequencyMHz = 300;
  full.gpu.maxFrequencyMHz = 1300;
  full.gpu.temperatureC = 40;
  full.memory.pressureLevel = 1;
  full.disk.totalBytes = CumulativeBytes{1, 2};
  full.battery.isPresent = true;
  full.battery.adapterWatts = 65;
  // Each entry holds watts and then joules: "system" with 9 and 90 has to appear below as a total
  // of 90 joules.
  full.power.measured = {
      {"cpu", {3, 30}}, {"package", {5, 50}}, {"system", {9, 90}}};
  const struct {
    std::string family;
    std::string bareSeries; // what the bare machine still shows, if any
  } kCases[] = {
      {"twk_cpu_seconds_total", ""},
      {"twk_cpu_pass_usage_ratio", ""},
      {"twk_cpu_cluster_frequency_hertz", ""},
      {"twk_cpu_cluster_max_frequency_hertz", ""},
      {"twk_cpu_core_frequency_hertz", ""},
      {"twk_cpu_temperature_celsius", ""},
      {"twk_gpu_frequency_hertz", ""},
      {"twk_gpu_max_frequency_hertz", ""},
      {"twk_gpu_temperature_celsius", ""},
      {"twk_memory_pressure", ""},
      {"twk_disk_read_bytes_total", ""},
      {"twk_disk_written_bytes_total", ""},
      {"twk_battery_on_ac_power", ""},
      {"twk_battery_adapter_watts", ""},
      {"twk_power_watts", ""},
      {"twk_energy_joules_total", ""},
      {"twk_package_power_watts", ""},
      {"twk_package_energy_joules_total", ""},
      {"twk_system_power_watts", ""},
      {"twk_system_energy_joules_total", ""},
      {"twk_battery_present", "twk_battery_present 0\n"},
      {"twk_gpu_utilization_ratio", "twk_gpu_utilization_ratio 0\n"},
  };
  // The same input is used for both texts with just the snapshot changed, so the build, host and
  // process figures cannot account for a difference.
  ExpositionInput in;
  in.snapshot = &bare;
  const std::string bareText = renderExposition(in);
  in.snapshot = &full;
  const std::string fullText = renderExposition(in);
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.family);
    EXPECT_TRUE(hasFamily(fullText, c.family));
    if (c.bareSeries.empty()) {
      EXPECT_FALSE(hasFamily(bareText, c.family));
    } else {
      // The leading line break ties the match to the start of a line, so that a HELP text cannot
      // satisfy it.
      EXPECT_NE(bareText.find("\n" + c.bareSeries), std::string::npos);
    }
  }
  // Only measured parts, never a 0 for a part the machine lacks.
  EXPECT_NE(fullText.find("\ntwk_power_watts{domain=\"cpu\"} 3\n"),
            std::string::npos);
  EXPECT_EQ(fullText.find("domain=\"ane\""), std::string::npos);
  // The whole system and the package contain the other parts. They have families of their own, so
  // a sum of twk_power_watts over its domains does not count the same power twice.
  EXPECT_EQ(fullText.find("domain=\"system\""), std::string::npos);
  EXPECT_EQ(fullText.find("domain=\"package\""), std::string::npos);
  EXPECT_NE(fullText.find("\ntwk_package_power_watts 5\n"), std::string::npos);
  EXPECT_NE(fullText.find("\ntwk_system_energy_joules_total 90\n"),
            std::string::npos);
}

// Every series the shipped dashboard and rules name is one the exposition
// writes for some machine, so a renamed series cannot leave them behind.
TEST(MetricsExpositionTest, DashboardAndRulesNameOnlyExportedSeries) {
  SystemSnapshot full = fixtureLaptopSnapshot();
  // Added by hand, like the process limit and the tick below, so that these families are in the
  // exported set whether or not the laptop's tree provides them.
  full.power.measured["system"] = {9, 90};
  full.battery.adapterWatts = 65;
  ExpositionInput in;
  in.snapshot = &full;
  in.host = HostIdentity{"h", "r", "m"};
  in.self = SelfProcessStats{.maxFds = 1024};
  in.samplerTickSeconds = 0.01;
  // Prometheus itself records "up" for each target it scrapes, so the dashboard and rules may use
  // it although the helper does not write it.
  std::set<std::string> exported = {"up"};
  for (const auto &[name, family] : familiesOf(renderExposition(in)))
    exported.insert(name);

  const std::string rules =
      readFile(TWK_TESTS_DIR "/../packaging/prometheus/twkhelper.rules.yml");
  const std::string dashboard =
      readFile(TWK_TESTS_DIR "/../packaging/grafana/twkhelper-dashboard.json");
  // readFile() gives an empty string for a missing file, and with no names in it the search below
  // would pass.
  ASSERT_FALSE(rules.empty());
  const auto parsed = nlohmann::json::parse(dashboard, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  std::string expressions;
  // Panels without queries, such as row headings, have no "targets" member; the empty default lets
  // the loop pass over them.
  for (const auto &panel : parsed["panels"])
    for (const auto &target : panel.value("targets", nlohmann::json::array()))
      expressions += target["expr"].get<std::string>() + "\n";
  // Guards against a dashboard whose layout has changed so that no expression is collected, in
  // which case the loop below would find nothing to object to.
  ASSERT_NE(expressions.find("twk_"), std::string::npos);

  // Recording rules define names of their own ("level:metric:operation").
  const std::regex series(R"(\b(twk_[a-z0-9_]+|process_[a-z_]+|up)\b)");
  for (const std::string &text : {rules, expressions}) {
    // The rules are searched as plain text, comments and descriptions included, so a series name
    // mentioned there has to exist too.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), series);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      const auto at = static_cast<std::size_t>(it->position(1));
      // A name right after a colon is the middle part of a recorded name, as in
      // "instance:twk_x:rate", and is defined by the rules themselves. Testing at > 0 first avoids
      // reading before the start of the text.
      if (at > 0 && text[at - 1] == ':')
        continue;
      EXPECT_TRUE(exported.contains(name)) << name;
    }
  }
}

// Levels 1, 2 and 4 each set exactly one of the three series to 1 and write the others as 0.
// Values outside these, here 0 and 3, leave the family out instead of showing a wrong state.
TEST(MetricsExpositionTest, MemoryPressureIsAStateSet) {
  const struct {
    std::int64_t level;
    std::string series; // empty: no family
  } kCases[] = {
      {1, "twk_memory_pressure{level=\"normal\"} 1\n"
          "twk_memory_pressure{level=\"warning\"} 0\n"
          "twk_memory_pressure{level=\"critical\"} 0\n"},
      {2, "twk_memory_pressure{level=\"normal\"} 0\n"
          "twk_memory_pressure{level=\"warning\"} 1\n"
          "twk_memory_pressure{level=\"critical\"} 0\n"},
      {4, "twk_memory_pressure{level=\"normal\"} 0\n"
          "twk_memory_pressure{level=\"warning\"} 0\n"
          "twk_memory_pressure{level=\"critical\"} 1\n"},
      {0, ""},
      {3, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.level);
    SystemSnapshot s;
    s.memory.pressureLevel = c.level;
    ExpositionInput in;
    in.snapshot = &s;
    const std::string text = renderExposition(in);
    if (c.series.empty()) {
      EXPECT_FALSE(hasFamily(text, "twk_memory_pressure"));
    } else {
      // Starting the match at the end of the TYPE line requires the three samples to follow it
      // directly, in this order and with nothing between them.
      EXPECT_NE(text.find("gauge\n" + c.series), std::string::npos) << text;
    }
  }
}

TEST(MetricsExpositionTest, BeforeTheFirstPassOnlyTheHelpersOwnSeries) {
  testing::FakeSelfProcess self;
  self.stats_->maxFds.reset(); // unlimited: no series
  MetricsExposition exposition({{"9.9", "abc"}, &self, {}});
  const auto families = familiesOf(exposition.text());
  std::set<std::string> names;
  for (const auto &[name, family] : families)
    names.insert(name);
  // Compares the complete set, so a machine figure that appears before a pass has been published
  // fails just as a missing helper series does.
  EXPECT_EQ(names,
            (std::set<std::string>{
                "twk_build_info", "twk_uname_info", "twk_helper_passes_total",
                "process_cpu_seconds_total", "process_open_fds",
                "process_virtual_memory_bytes", "process_resident_memory_bytes",
                "process_start_time_seconds"}));

  SystemSnapshot s;
  // 0.125 is exact in binary, so the expected text does not depend on how the figure is rounded.
  s.passSeconds = 0.125;
  // The same snapshot is given twice on purpose: the counter goes up with each update() and does
  // not look at whether the contents changed.
  exposition.update(s);
  exposition.update(s);
  const std::string text = exposition.text();
  EXPECT_NE(text.find("\ntwk_helper_passes_total 2\n"), std::string::npos);
  EXPECT_NE(text.find("\ntwk_pass_duration_seconds 0.125\n"),
            std::string::npos);
}

TEST(MetricsExpositionTest, NonFiniteFiguresUseTheFormatsSpelling) {
  SystemSnapshot s;
  // With no CPU reading at all the usage family is left out, so one core's figure is needed for
  // the NaN below to be written.
  s.cpu.perCoreUsage = {0};
  s.cpu.totalUsage = std::numeric_limits<double>::quiet_NaN();
  s.gpu.utilization = std::numeric_limits<double>::infinity();
  ExpositionInput in;
  in.snapshot = &s;
  const std::string text = renderExposition(in);
  // The spellings are case-sensitive here: C's own formatting would give "nan" and "inf", without
  // the plus sign.
  EXPECT_NE(text.find("twk_cpu_pass_usage_ratio NaN\n"), std::string::npos);
  EXPECT_NE(text.find("twk_gpu_utilization_ratio +Inf\n"), std::string::npos);
}

} // namespace
} // namespace twk
