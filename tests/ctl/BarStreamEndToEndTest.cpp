// The status-bar streams against a helper of their own that the test stops
// and starts again: each stream keeps running, shows the down state while
// the helper is away and recovers by itself once it is back.
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::readWholeFile;

std::vector<std::string> linesOf(const fs::path &file) {
  std::vector<std::string> lines;
  const std::string text = readWholeFile(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break; // a line still being written
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Waits up to `limit` for `done` over the file's complete lines.
bool waitForLines(
    const fs::path &file,
    const std::function<bool(const std::vector<std::string> &)> &done,
    std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  do {
    if (done(linesOf(file)))
      return true;
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < end);
  return done(linesOf(file));
}

bool isDownWaybar(const std::string &line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  return j.is_object() && j.value("class", "") == "disconnected";
}

// The i3bar arrays after the header and the opening bracket.
nlohmann::json i3barArrays(const std::vector<std::string> &lines) {
  std::string all = "[";
  for (std::size_t i = 2; i < lines.size(); ++i)
    all += lines[i];
  return nlohmann::json::parse(all + "]", nullptr, false);
}

bool i3barDown(const nlohmann::json &blocks) {
  return blocks.is_array() && blocks.size() == 1 &&
         blocks[0].value("name", "") == "helper";
}

TEST(BarStreamEndToEnd, DownThenBackWithoutLeavingTheBar) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "machine";
  fs::copy(fs::path(TWK_FIXTURES_DIR) / "hybrid-x86-laptop", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  dir.write("defaults.json",
            R"({"language": "en", "enabledMetrics": ["cpuUsage", "clock"]})");
  const std::vector<std::string> machine = {
      "TWK_PROC_ROOT=" + (root / "proc").string(),
      "TWK_SYS_ROOT=" + (root / "sys").string()};
  const std::uint16_t port = testing::freePort();
  auto helper = std::make_unique<ChildProcess>();
  ASSERT_TRUE(testing::startHelper(*helper, dir.path(), port, machine))
      << readWholeFile(dir.path() / "helper.log");

  const auto env = testing::helperEnvironment(dir.path(), port);
  const fs::path waybarOut = dir.path() / "waybar.out";
  const fs::path i3barOut = dir.path() / "i3bar.out";
  const fs::path plainOut = dir.path() / "plain.out";
  ChildProcess waybar, i3bar, plain;
  ASSERT_TRUE(waybar.spawn(TWK_CTL_BINARY, {"bar", "--waybar", "--follow"}, env,
                           waybarOut, dir.path() / "waybar.err"));
  ASSERT_TRUE(i3bar.spawn(TWK_CTL_BINARY, {"bar", "--i3bar"}, env, i3barOut,
                          dir.path() / "i3bar.err"));
  ASSERT_TRUE(plain.spawn(TWK_CTL_BINARY, {"bar", "--follow"}, env, plainOut,
                          dir.path() / "plain.err"));

  // Up: a line per update, each a whole object or block array.
  ASSERT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return l.size() >= 3; }, 15s))
      << readWholeFile(waybarOut);
  for (const auto &line : linesOf(waybarOut)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_NE(j["class"], "disconnected");
    EXPECT_TRUE(j["text"].get<std::string>().starts_with("CPU ")) << line;
  }
  ASSERT_TRUE(waitForLines(
      i3barOut, [](const auto &l) { return l.size() >= 4; }, 15s));
  {
    const auto lines = linesOf(i3barOut);
    EXPECT_EQ(nlohmann::json::parse(lines[0]),
              nlohmann::json({{"version", 1}}));
    EXPECT_EQ(lines[1], "[");
    const auto arrays = i3barArrays(lines);
    ASSERT_TRUE(arrays.is_array()) << readWholeFile(i3barOut);
    for (const auto &blocks : arrays) {
      ASSERT_EQ(blocks.size(), 2u) << blocks;
      EXPECT_EQ(blocks[0]["name"], "cpuUsage");
      EXPECT_EQ(blocks[1]["name"], "clock");
      EXPECT_TRUE(blocks[1]["full_text"].is_string());
    }
  }

  // One request per update: at the default interval of 1 s, a handful of
  // lines in three seconds, not a busy loop.
  const std::size_t before = linesOf(waybarOut).size();
  std::this_thread::sleep_for(3s);
  const std::size_t during = linesOf(waybarOut).size() - before;
  EXPECT_GE(during, 1u);
  EXPECT_LE(during, 6u);

  // Down: every stream keeps running and says so.
  helper.reset();
  EXPECT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return isDownWaybar(l.back()); }, 10s))
      << readWholeFile(waybarOut);
  EXPECT_TRUE(waitForLines(
      i3barOut,
      [](const auto &l) {
        const auto a = i3barArrays(l);
        return a.is_array() && !a.empty() && i3barDown(a.back());
      },
      10s))
      << readWholeFile(i3barOut);
  EXPECT_TRUE(waitForLines(
      plainOut, [](const auto &l) { return l.back() == "TWK helper down"; },
      10s))
      << readWholeFile(plainOut);
  // Long enough for the back-off to reach its ceiling.
  std::this_thread::sleep_for(5s);
  const std::size_t downLines = linesOf(waybarOut).size();

  // Back: within one retry (at most 5 s) of the helper answering again.
  helper = std::make_unique<ChildProcess>();
  ASSERT_TRUE(testing::startHelper(*helper, dir.path(), port, machine));
  const auto back = Clock::now();
  EXPECT_TRUE(waitForLines(
      waybarOut, [](const auto &l) { return !isDownWaybar(l.back()); }, 15s));
  EXPECT_LT(Clock::now() - back, 8s);
  EXPECT_TRUE(waitForLines(
      i3barOut,
      [](const auto &l) {
        const auto a = i3barArrays(l);
        return a.is_array() && !a.empty() && !i3barDown(a.back());
      },
      15s));
  EXPECT_TRUE(waitForLines(
      plainOut, [](const auto &l) { return l.back().starts_with("CPU "); },
      15s));
  // While down, it asked about once per back-off, not in a loop.
  EXPECT_LE(downLines, before + during + 30);

  // None of them ended on its own.
  for (ChildProcess *stream : {&waybar, &i3bar, &plain}) {
    stream->wait(0ms);
    EXPECT_GT(stream->pid, 0);
  }
}

} // namespace
} // namespace twk
