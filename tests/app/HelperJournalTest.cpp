// The real helper with its output on a stream that JOURNAL_STREAM names,
// as systemd starts it: the priority of each kind of line, and a flood of
// connections that leaves the log capped and counted.
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

// Creates `log` (the helper's standard output and error) and names it as
// the journal's stream. The helper's start truncates the file, which keeps
// its inode.
std::string journalStreamFor(const TempDir &dir, const char *log) {
  const auto path = dir.write(log, "");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {};
  return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino);
}

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

int linesStarting(const std::vector<std::string> &lines,
                  std::string_view prefix) {
  int n = 0;
  for (const auto &line : lines)
    n += line.starts_with(prefix) ? 1 : 0;
  return n;
}

// The lines left out, summed over the count lines.
long leftOut(const std::vector<std::string> &lines) {
  const std::string_view tag = "<7>[TWKHelper] ";
  const std::string_view tail = " connection lines left out";
  long sum = 0;
  for (const auto &line : lines)
    if (line.starts_with(tag) && line.ends_with(tail))
      sum += std::stol(line.substr(tag.size()));
  return sum;
}

TEST(HelperJournalTest, EachKindOfLineCarriesItsPriority) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  ASSERT_TRUE(testing::startHelper(helper, dir.path(), port,
                                   {journalStreamFor(dir, "helper.log")}))
      << readWholeFile(dir.path() / "helper.log");
  EXPECT_EQ(helper.terminate(), 0);
  const auto lines = linesOf(readWholeFile(dir.path() / "helper.log"));
  EXPECT_EQ(linesStarting(lines, "<6>[TWKHelper] starting on 127.0.0.1:"), 1);
  EXPECT_EQ(linesStarting(lines, "<6>[TWKHelper] ready"), 1);
  EXPECT_GE(linesStarting(lines, "<7>[TWKHelper] connection received"), 1);
  EXPECT_GE(linesStarting(lines, "<7>[TWKHelper] data received: "), 1);
  for (const auto &line : lines)
    EXPECT_TRUE(line.starts_with("<6>") || line.starts_with("<7>")) << line;

  // A container that cannot be made: the failure that stops startup.
  TempDir broken;
  broken.write("file", "");
  ChildProcess failing;
  // The first of two assignments is the one the helper reads.
  std::vector<std::string> env = {
      "TWK_APP_GROUP_CONTAINER=" + (broken.path() / "file" / "group").string(),
      journalStreamFor(broken, "helper.log")};
  for (const auto &e : testing::helperEnvironment(broken.path(), port))
    env.push_back(e);
  ASSERT_TRUE(
      failing.spawn(TWK_HELPER_BINARY, {}, env, broken.path() / "helper.log"));
  EXPECT_EQ(failing.wait(20s), 1);
  const auto failed = linesOf(readWholeFile(broken.path() / "helper.log"));
  EXPECT_EQ(linesStarting(failed, "<3>[TWKHelper] App Group "), 1)
      << readWholeFile(broken.path() / "helper.log");
}

// A thousand connections at once: at most 50 connection lines a second
// reach the log, the rest are counted, and the helper's own lines are all
// there.
TEST(HelperJournalTest, AConnectionFloodIsCappedAndCounted) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::startHelper(helper, dir.path(), port,
                                   {journalStreamFor(dir, "helper.log")}))
      << readWholeFile(dir.path() / "helper.log");
  constexpr int kConnections = 1000;
  for (int i = 0; i < kConnections; ++i) {
    testing::TcpClient client(port);
    ASSERT_TRUE(client.connected());
  }
  // Every connection logs two lines once the server has read it; wait
  // until all are written or counted.
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + 60s;
  long shown = 0;
  long counted = 0;
  while (std::chrono::steady_clock::now() < until) {
    lines = linesOf(readWholeFile(dir.path() / "helper.log"));
    shown = linesStarting(lines, "<7>[TWKHelper] connection received") +
            linesStarting(lines, "<7>[TWKHelper] data received: ");
    counted = leftOut(lines);
    if (shown + counted >= 2 * kConnections)
      break;
    std::this_thread::sleep_for(50ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_EQ(helper.terminate(), 0);
  EXPECT_GE(shown + counted, 2 * kConnections);
  EXPECT_GT(counted, 0);
  EXPECT_LE(shown, 50 * static_cast<long>(std::ceil(seconds) + 1))
      << seconds << " s";
  lines = linesOf(readWholeFile(dir.path() / "helper.log"));
  EXPECT_EQ(linesStarting(lines, "<6>[TWKHelper] starting on "), 1);
  EXPECT_EQ(linesStarting(lines, "<6>[TWKHelper] ready"), 1);
}

} // namespace
} // namespace twk
