// The top-processes member of the snapshot document: its categories, its
// rows, the escaping of names and the form of values.
#include "app/SensorSnapshot.h"

#include "processes/ProcessReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>

namespace twk {
namespace {

// Rankings are stored in a ProcessReader and rendered by SensorSnapshot::processes. The result is
// compared as text where the exact form matters and parsed where the structure does. The escaping
// and number helpers behind that form are also called directly, with tables of inputs and expected
// text. No process is read from the system: the rows are made up here, or absent.
constexpr std::string_view kEmptyFragment =
    R"({"cpu":[],"gpu":[],"memory":[],"disk":[],"network":[],"power":[]})";

// Values fall by one per row: ranking(25) runs from 25.0 for pid 1000 down to 1.0 for pid 1024.
std::vector<TopProcess> ranking(int n, double first = 25.0) {
  std::vector<TopProcess> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({1000 + i, "proc" + std::to_string(i), first - i});
  return rows;
}

TEST(SensorSnapshotTest, FragmentHasEveryCategoryEvenWithoutRows) {
  ProcessReader reader;
  EXPECT_EQ(SensorSnapshot::processes(reader), kEmptyFragment);
}

TEST(SensorSnapshotTest, FragmentKeepsTheFirstTenRowsOfEachCategory) {
  ProcessReader reader;
  reader.store(ProcessCategory::memory, ranking(25));
  reader.store(ProcessCategory::power, {{412, "editor", 3.5}, {-1, "x", 3.0}});
  const std::string fragment = SensorSnapshot::processes(reader);
  // The closing brace in the expected text pins power as the last member, and pid -1 is written
  // like any other number.
  EXPECT_NE(fragment.find(R"("power":[{"pid":412,"name":"editor","value":3.5},)"
                          R"({"pid":-1,"name":"x","value":3.0}]})"),
            std::string::npos)
      << fragment;

  // The ordered variant keeps members as they stand in the text; plain nlohmann::json would sort
  // the keys and hide a wrong order.
  const auto json = nlohmann::ordered_json::parse(fragment);
  std::vector<std::string> keys;
  for (const auto &[key, rows] : json.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "gpu", "memory", "disk",
                                            "network", "power"}));
  const auto &memory = json["memory"];
  ASSERT_EQ(memory.size(), 10u);
  EXPECT_EQ(memory.front()["pid"], 1000);
  EXPECT_EQ(memory.back()["name"], "proc9");
  // The tenth row, index 9, has 25.0 - 9.
  EXPECT_EQ(memory.back()["value"], 16.0);
  EXPECT_TRUE(json["cpu"].empty());
}

TEST(SensorSnapshotTest, EscapesNamesSoTheFragmentParses) {
  const struct {
    std::string_view name;
    std::string_view escaped;
  } kCases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\bin", R"("C:\\bin")"},
      {"two\nlines", R"("two\u000alines")"},
      {std::string_view("nul\0tab\t\x1f", 9), R"("nul\u0000tab\u0009\u001f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"del\x7F/slash", "\"del\x7F/slash\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
      {"", R"("")"},
  };
  ProcessReader reader;
  std::vector<TopProcess> rows;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(SensorSnapshot::jsonEscape(c.name), c.escaped);
    rows.push_back({1, std::string(c.name), 1.0});
  }
  // Nine names stay under the limit of ten rows, so none is cut and the indexes below match the
  // table.
  reader.store(ProcessCategory::cpu, rows);
  const auto json =
      nlohmann::ordered_json::parse(SensorSnapshot::processes(reader));
  EXPECT_EQ(json["cpu"][3]["name"], "two\nlines");
  EXPECT_EQ(json["cpu"][5]["name"], "caf\xC3\xA9 \xE6\x97\xA5");
}

TEST(SensorSnapshotTest, ValueForm) {
  // Whole numbers keep a ".0", zero keeps its sign, and NaN and infinity become null because JSON
  // has no form for them. The largest whole number here is 2^53 - 1.
  const struct {
    double value;
    std::string_view text;
  } kCases[] = {
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {12.0, "12.0"},
      {1073741824.0, "1073741824.0"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.000015, "-1.5e-05"},
      {5e-324, "5e-324"},
      {9007199254740991.0, "9007199254740991.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    std::string out;
    SensorSnapshot::appendValue(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // From 2^53 on only the value must survive the round trip.
  for (double big : {9007199254740992.0, 1e20, 1.7976931348623157e308}) {
    std::string out;
    SensorSnapshot::appendValue(out, big);
    // Exact equality is intended: the text must read back as the same double, up to the largest
    // finite one.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), big) << out;
    EXPECT_TRUE(nlohmann::ordered_json::accept(out)) << out;
  }
}

} // namespace
} // namespace twk
