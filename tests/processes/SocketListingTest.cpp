/*
 * Checks how lsof output becomes a ranking of processes by number of open network sockets.
 * parseLsofListing counts lines per pid and names each pid, unescapeLsofName restores characters
 * that lsof wrote as \x escapes, and lsofConnections runs the tool and parses what it prints.
 */
#include "processes/SocketListing.h"

#include "processes/Printers.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

// The pid is the second field, so a name with a plain space shifts it: in "Photo Sync  812" that
// field is "Sync" and the line is skipped. The escaped form stays one field and counts, which is
// why pid 812 ends with 1.0 and not 2.0.
constexpr std::string_view kListing =
    "COMMAND     PID   USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
    "Mail        501   ada    12u  IPv4 0x1      0t0  TCP "
    "10.0.0.2:5100->1.2.3.4:993 (ESTABLISHED)\n"
    "sshd         77   root    3u  IPv6 0x2      0t0  TCP *:22 (LISTEN)\n"
    "Mail        501   ada    13u  IPv4 0x3      0t0  UDP *:5353\n"
    "Photo\\x20Sync 812 ada   4u  IPv4 0x4      0t0  TCP 127.0.0.1:80\n"
    "Mail        501   ada    14u  IPv6 0x5      0t0  TCP [::1]:8080 (LISTEN)\n"
    "loner\n"
    "Photo Sync  812   ada    5u  IPv4 0x6      0t0  TCP 127.0.0.1:81\n"
    "   \n";

TEST(SocketListingTest, CountsSocketsPerPid) {
  EXPECT_EQ(parseLsofListing(kListing, 10),
            (std::vector<TopProcess>{{501, "Mail", 3.0},
                                     {77, "sshd", 1.0},
                                     {812, "Photo Sync", 1.0}}))
      << "the header, a single field and a name with a plain space add nothing";
  EXPECT_EQ(parseLsofListing(kListing, 1),
            (std::vector<TopProcess>{{501, "Mail", 3.0}}));
  EXPECT_TRUE(parseLsofListing(kListing, 0).empty());
  EXPECT_TRUE(parseLsofListing("", 10).empty());
}

TEST(SocketListingTest, LaterLineOfAPidNamesIt) {
  EXPECT_EQ(parseLsofListing("a 5 x\nb 5 y", 10),
            (std::vector<TopProcess>{{5, "b", 2.0}}));
}

// Exactly two hex digits must follow \x; a sign or a missing digit leaves the text as it was.
// Escapes stand for bytes, not characters, so three of them together form one UTF-8 dash, and the
// result is checked as a whole: a stray ff becomes U+FFFD.
TEST(SocketListingTest, UnescapesCommandNames) {
  const struct {
    std::string_view text;
    std::string_view plain;
  } kCases[] = {
      {"Photo\\x20Sync", "Photo Sync"},
      {"a\\xe2\\x80\\x94b", "a\u2014b"},
      {"A\\xE2\\x80\\x94", "A\u2014"},
      {"bad\\xff", "bad\uFFFD"},
      {"end\\x", "end\\x"},
      {"end\\x4", "end\\x4"},
      {"end\\xzz", "end\\xzz"},
      {"\\x+f", "\\x+f"},
      {"back\\slash\\n", "back\\slash\\n"},
      {"mixed\\x41\\y", "mixedA\\y"},
      {"", ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(unescapeLsofName(c.text), c.plain);
  }
}

TEST(SocketListingTest, RunsTheSocketListingTool) {
  testing::FakeCommandRunner commands;
  EXPECT_TRUE(lsofConnections(commands, 10).empty()) << "tool cannot start";
  commands.setOutput("/usr/sbin/lsof", std::string(kListing));
  EXPECT_EQ(lsofConnections(commands, 2),
            (std::vector<TopProcess>{{501, "Mail", 3.0}, {77, "sshd", 1.0}}));
  const auto calls = commands.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The failed first run is recorded as well, so the run with output is at index 1. The flags turn
  // off host and port name lookups, which could be slow, and +c 0 lifts the limit on the length of
  // command names.
  EXPECT_EQ(calls[1].arguments,
            (std::vector<std::string>{"-i", "-nP", "+c", "0"}));
  EXPECT_EQ(calls[1].timeout, 5.0);
}

} // namespace
} // namespace twk
