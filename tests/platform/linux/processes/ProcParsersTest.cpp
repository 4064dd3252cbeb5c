/*
 * Feeds literal /proc text to the parsers and checks both the values taken out and the inputs
 * refused. Parsers that return one value or record give an empty optional when a needed field is
 * missing or malformed, never a partly filled result. The socket table functions instead pass over
 * an unusable row and keep the rest. The table scanner carries state from piece to piece, so it is
 * fed in order and then finished.
 */
#include "platform/linux/processes/ProcParsers.h"

#include <gtest/gtest.h>

#include <string>

namespace twk {
namespace {

// Builds a full stat line with the name as field 2, the times as fields 14 and 15, the start time
// as field 22 and a resident size of 50 pages as field 24. The numbers are passed as text so that
// a case can put in a malformed one.
std::string statLine(std::string_view comm, std::string_view utime = "7",
                     std::string_view stime = "3",
                     std::string_view starttime = "12345") {
  return "42 (" + std::string(comm) + ") S 1 42 42 0 -1 4194560 10 0 0 0 " +
         std::string(utime) + " " + std::string(stime) + " 0 0 20 0 1 0 " +
         std::string(starttime) + " 1000 50 18446744073709551615 1 1\n";
}

TEST(ProcParsersTest, Stat) {
  // A `comm` of nullopt means the whole line must be refused, which differs from the empty but
  // valid name "". In "42 (a) (b c) S" the name runs to the last ')', giving "a) (b c".
  const struct {
    const char *name;
    std::string text;
    std::optional<std::string_view> comm;
    std::uint64_t utime, stime, starttime;
  } kCases[] = {
      {"plain", statLine("bash"), "bash", 7, 3, 12345},
      {"spaces and parentheses in the name", statLine("a) (b c"), "a) (b c", 7,
       3, 12345},
      {"empty name", statLine(""), "", 7, 3, 12345},
      {"cut before the start time", "42 (x) S 1 42 42 0 -1 0 10 0 0 0 7 3 0 0",
       std::nullopt, 0, 0, 0},
      {"cut before the resident size",
       "42 (x) S 1 42 42 0 -1 0 10 0 0 0 7 3 0 0 20 0 1 0 12345 1000",
       std::nullopt, 0, 0, 0},
      {"no closing parenthesis", "42 (x S 1", std::nullopt, 0, 0, 0},
      {"time not a number", statLine("x", "7a"), std::nullopt, 0, 0, 0},
      {"negative time", statLine("x", "7", "-3"), std::nullopt, 0, 0, 0},
      {"empty", "", std::nullopt, 0, 0, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto stat = parseProcStat(c.text);
    ASSERT_EQ(stat.has_value(), c.comm.has_value());
    // A refused line has no fields to compare, and the zeros in its row are only fillers.
    if (!stat)
      continue;
    EXPECT_EQ(stat->comm, *c.comm);
    EXPECT_EQ(stat->utime, c.utime);
    EXPECT_EQ(stat->stime, c.stime);
    EXPECT_EQ(stat->starttime, c.starttime);
    EXPECT_EQ(stat->rssPages, 50u);
  }
}

TEST(ProcParsersTest, IoAndUptime) {
  // The cancelled_write_bytes line also contains "write_bytes", yet the result must be 8192 and
  // not 5. That last line has no newline either.
  const auto io = parseProcIO("rchar: 9\nread_bytes: 4096\nwrite_bytes: 8192\n"
                              "cancelled_write_bytes: 5");
  ASSERT_TRUE(io);
  EXPECT_EQ(io->readBytes, 4096u);
  EXPECT_EQ(io->writeBytes, 8192u);
  // Both counters are required: one alone, or one that is not a number, refuses the text.
  EXPECT_EQ(parseProcIO("read_bytes: 1\n"), std::nullopt);
  EXPECT_EQ(parseProcIO("read_bytes: x\nwrite_bytes: 1\n"), std::nullopt);

  EXPECT_EQ(parseUptime("1000.25 3900.00\n"), 1000.25);
  EXPECT_EQ(parseUptime("\n"), std::nullopt);
}

TEST(ProcParsersTest, LastPidAndThreadGroup) {
  // The pid is the fifth field. The 80 in "1/80" must not be taken for it when the fifth is
  // missing.
  EXPECT_EQ(parseLastPid("0.20 0.18 0.12 1/80 11206\n"), 11206);
  EXPECT_EQ(parseLastPid("0.20 0.18 0.12 1/80\n"), std::nullopt);
  EXPECT_EQ(parseLastPid("0.20 0.18 0.12 1/80 x\n"), std::nullopt);
  EXPECT_EQ(parseLastPid("0.20 0.18 0.12 1/80 -4\n"), std::nullopt);
  EXPECT_EQ(parseLastPid(""), std::nullopt);

  EXPECT_EQ(parseStatusTgid("Name:\tbash\nUmask:\t0022\nState:\tS\n"
                            "Tgid:\t4121\nNgid:\t0\nPid:\t4122\n"),
            4121);
  // The key counts only at the start of a line, since a process may be named "Tgid: 7".
  EXPECT_EQ(parseStatusTgid("Name:\tTgid: 7\nPid:\t9\n"), std::nullopt);
  EXPECT_EQ(parseStatusTgid("Tgid:\t\n"), std::nullopt);
}

TEST(ProcParsersTest, SocketTablesAndLinks) {
  // Counting from 0, the inode is field 9 of a tcp row. Row 1 is in TIME_WAIT with inode 0, which
  // no descriptor can hold, and row 2 is too short, so both are passed over. Row 3 counts although
  // it ends without a newline.
  std::vector<std::uint64_t> inodes;
  appendSocketInodes(
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
      "retrnsmt   uid  timeout inode\n"
      "   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 "
      "00000000     0        0 2001 1 0 100 0 0 10 0\n"
      "   1: 0100007F:0051 0100007F:D432 06 00000000:00000000 03:00000F6B "
      "00000000     0        0 0 3 0\n"
      "   2: short\n"
      "   3: 0100007F:0050 0100007F:D431 01 00000000:00000000 00:00000000 "
      "00000000  1000        0 2003 1 0",
      inodes);
  EXPECT_EQ(inodes, (std::vector<std::uint64_t>{2001, 2003}));

  // Cleared so that the next expectation covers the second table alone.
  inodes.clear();
  // The unix table has its inode in field 6, hence the last argument. The path after it is
  // optional, as in the second row.
  appendSocketInodes(
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 3001 /run/x\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 3003\n",
      inodes, 6);
  EXPECT_EQ(inodes, (std::vector<std::uint64_t>{3001, 3003}));

  // Only the complete form "socket:[digits]" yields an inode. Other link targets, empty brackets
  // and a missing ']' give none.
  EXPECT_EQ(socketInode("socket:[2001]"), 2001u);
  EXPECT_EQ(socketInode("pipe:[2001]"), std::nullopt);
  EXPECT_EQ(socketInode("socket:[]"), std::nullopt);
  EXPECT_EQ(socketInode("socket:[12"), std::nullopt);
  EXPECT_EQ(socketInode("/dev/null"), std::nullopt);
}

// A table read in pieces gives what it gives read whole, whatever the
// pieces' size; a line too long to be a table's is dropped alone.
TEST(ProcParsersTest, SocketTableFedInPieces) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue inode\n"
      "   0: 00000000:0016 00000000:0000 0A 0:0 00:0 0 0 0 2001 1 0\n"
      "   1: " +
      std::string(2000, 'x') +
      " 0 0 0 0 0 0 0 0 9999\n"
      "   2: 0100007F:0050 0100007F:D431 01 0:0 00:0 0 1000 0 2003 1 0\n"
      "   3: 0100007F:0051 0100007F:D432 01 0:0 00:0 0 1000 0 2004 1 0";
  // Size 1 cuts inside every number and line, while 5000 exceeds the table and delivers it in one
  // piece.
  for (const std::size_t size : {1u, 2u, 7u, 100u, 5000u}) {
    SCOPED_TRACE(size);
    // A scanner holds the unfinished line of its own input, so each size starts with a new one.
    SocketTableScanner scanner;
    std::vector<std::uint64_t> inodes;
    for (std::size_t at = 0; at < table.size(); at += size)
      scanner.feed(std::string_view(table).substr(at, size), inodes);
    // The last row has no newline, so the scanner must be told the input is over before 2004 can
    // be relied on.
    scanner.finish(inodes);
    EXPECT_EQ(inodes, (std::vector<std::uint64_t>{2001, 2003, 2004}));
  }
}

TEST(ProcParsersTest, StatTotalTime) {
  // In the first case 100 + 20 + 30 + 400 + 5 + 6 + 7 + 8 is 576; with the two guest fields it
  // would be 635. At least four numeric fields are needed, and the cpu0 line adds nothing.
  const struct {
    const char *text;
    std::optional<std::uint64_t> total;
  } kCases[] = {
      // user..steal summed; guest and guest_nice are already in user, nice.
      {"cpu  100 20 30 400 5 6 7 8 50 9\ncpu0 1 2 3 4 5 6 7 8 9 10\n", 576},
      {"cpu  1 2 3 4\n", 10}, // an old kernel's four fields
      {"cpu  1 2 3\n", std::nullopt},
      {"cpu  1 2 x 4\n", std::nullopt},
      {"cpu0 1 2 3 4\n", std::nullopt}, // no aggregate line first
      {"", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseProcStatTotalTime(c.text), c.total);
  }
}

} // namespace
} // namespace twk
