/*
 * Checks the path from the text of a process listing to ranked processes. parsePSListing turns
 * text into rows, topCPU and topMemory rank and cut such rows, and psSnapshot gets the text from a
 * command runner and hands back parsed rows. The first two steps run on literals; the snapshot
 * tests use a fake runner, so no real process is started.
 */
#include "processes/ProcessListing.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using Row = PSRow;

// A line is split at spaces into three numeric columns, and what follows the one space after the
// third is the command, inner spaces included. Sizes arrive in KiB and are stored in bytes: 20480
// * 1024 = 20971520. The overflow row uses 2^54, which times 1024 is 2^64, one more than 64 bits
// hold, so the line is dropped instead of wrapping to a small size.
TEST(ProcessListingTest, ParsesEachLineOrSkipsIt) {
  const struct {
    const char *name;
    std::string_view text;
    std::vector<Row> rows;
  } kCases[] = {
      {"command with spaces after right-aligned columns",
       "  3.5   812  20480 Photo Sync Helper\n",
       {{812, "Photo Sync Helper", 3.5, 20971520}}},
      {"path: last component",
       "0.0 1 1024 /usr/libexec/worker\n",
       {{1, "worker", 0.0, 1048576}}},
      {"trailing slash ignored",
       "1.0 2 4 /opt/tool/\n",
       {{2, "tool", 1.0, 4096}}},
      {"only three fields", "0.0 1 1024\n", {}},
      {"three fields and a space", "0.0 1 1024 \n", {}},
      {"cpu not a number", "abc 1 1024 x\n", {}},
      {"pid not an integer", "0.0 1.5 1024 x\n", {}},
      {"pid beyond 32 bits", "0.0 4294967296 1024 x\n", {}},
      {"negative size", "0.0 1 -4 x\n", {}},
      {"size overflows bytes", "0.0 1 18014398509481984 x\n", {}},
      {"a tab is not a separator", "0.0\t1 1024 x y\n", {}},
      {"spaces after the third field stay in the command",
       "0.0 1 1024  x\n",
       {{1, " x", 0.0, 1048576}}},
      {"empty output", "", {}},
      {"blank lines dropped, no final newline",
       "\n 12.0 7 8 a\n\n 0.5 9 10 b",
       {{7, "a", 12.0, 8192}, {9, "b", 0.5, 10240}}},
      {"bad line between good ones keeps the order",
       "1.0 3 1 c\nbroken\n2.0 4 1 d\n",
       {{3, "c", 1.0, 1024}, {4, "d", 2.0, 1024}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parsePSListing(c.text), c.rows);
  }
}

// Rows 10 and 12 tie in both CPU and memory, so their listing order must survive the sort. A count
// above the number of rows returns them all, and a row at 0.0 is still ranked.
TEST(ProcessListingTest, RankingsAreStableAndCut) {
  const std::vector<Row> ps = {{10, "a", 5.0, 300},
                               {11, "b", 7.0, 100},
                               {12, "c", 5.0, 300},
                               {13, "d", 0.0, 900}};
  EXPECT_EQ(topCPU(3, ps),
            (std::vector<TopProcess>{
                {11, "b", 7.0}, {10, "a", 5.0}, {12, "c", 5.0}}));
  EXPECT_EQ(topMemory(10, ps), (std::vector<TopProcess>{{13, "d", 900.0},
                                                        {10, "a", 300.0},
                                                        {12, "c", 300.0},
                                                        {11, "b", 100.0}}));
  EXPECT_TRUE(topCPU(0, ps).empty());
  EXPECT_EQ(topCPU(10, ps).size(), 4u) << "idle rows fill the list";
  EXPECT_TRUE(topMemory(10, {}).empty());
}

TEST(ProcessListingTest, SnapshotRunsTheListingToolOnce) {
  testing::FakeCommandRunner commands;
  commands.setOutput("/bin/ps", " 1.0 42 8 /sbin/init\n");
  EXPECT_EQ(psSnapshot(commands), (std::vector<Row>{{42, "init", 1.0, 8192}}));
  const auto calls = commands.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The bare = after each column name makes ps print no heading line, so the output starts with
  // data.
  EXPECT_EQ(calls[0].arguments,
            (std::vector<std::string>{"-Aceo", "pcpu=,pid=,rss=,comm="}));
  EXPECT_EQ(calls[0].timeout, 5.0);
}

// No output set stands for a tool that did not start, and an empty string for one that printed
// nothing. Callers see the same empty result for both.
TEST(ProcessListingTest, ToolThatCannotStartGivesNoRows) {
  testing::FakeCommandRunner commands;
  EXPECT_TRUE(psSnapshot(commands).empty());
  commands.setOutput("/bin/ps", "");
  EXPECT_TRUE(psSnapshot(commands).empty());
}

} // namespace
} // namespace twk
