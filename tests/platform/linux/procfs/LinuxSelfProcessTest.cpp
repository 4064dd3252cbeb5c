/*
 * Checks the parsers for the proc stat texts on fixed strings, then reads the figures of the
 * running test process through LinuxSelfProcess. The parsers give a complete result or nullopt,
 * with no partly filled value. The live test cannot know exact figures, so it compares two
 * readings with each other and with the clock.
 */
#include "platform/linux/procfs/LinuxSelfProcess.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace twk {
namespace {

// The command name in the first case is "twk) helper", so cutting at the first ')' would shift the
// fields. Counting the state letter S as field 3, utime 150 is field 14, stime 50 is 15, starttime
// 123456 is 22, vsize is 23 and rss is 24. The short case ends at field 23 and yields nothing.
TEST(LinuxSelfProcessTest, ParsesStatAfterTheLastParenthesis) {
  // Fields 3 to 24; a name with spaces and parentheses, negative priority
  // and nice values.
  const std::string tail = " S 1 4242 4242 0 -1 4194560 900 0 0 0 "
                           "150 50 0 0 -2 -5 9 0 123456 104857600 1280 "
                           "18446744073709551615 1 1 0 0 0 0 0\n";
  using Fields = std::optional<SelfStatFields>;
  const struct {
    const char *name;
    std::string text;
    Fields fields;
  } kCases[] = {
      {"whole", "4242 (twk) helper)" + tail,
       SelfStatFields{.utime = 150,
                      .stime = 50,
                      .starttime = 123456,
                      .vsizeBytes = 104857600,
                      .rssPages = 1280}},
      {"cut short before rss",
       "4242 (twk) S 1 4242 4242 0 -1 4194560 900 0 0 "
       "0 150 50 0 0 -2 -5 9 0 123456 104857600\n",
       std::nullopt},
      {"no command name", "4242 twk S 1 2 3\n", std::nullopt},
      {"utime not a number",
       "4242 (twk) S 1 4242 4242 0 -1 4194560 900 0 0 0 x 50 0 0 -2 -5 9 0 "
       "123456 104857600 1280\n",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseSelfStat(c.text), c.fields);
  }
}

// The line is found by its key among the others. A missing line and a value that is no number both
// give nullopt.
TEST(LinuxSelfProcessTest, BootTimeLine) {
  EXPECT_EQ(parseBootTime("cpu  1 2 3 4\nbtime 1766100000\nprocesses 9\n"),
            1766100000u);
  EXPECT_EQ(parseBootTime("cpu  1 2 3 4\n"), std::nullopt);
  EXPECT_EQ(parseBootTime("btime x\n"), std::nullopt);
}

// The figures of this very process: a descriptor opened shows in the
// count, and the start lies between boot and now.
TEST(LinuxSelfProcessTest, ReadsThisProcess) {
  const LinuxSelfProcess self;
  const auto before = self.stats();
  ASSERT_TRUE(before);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Taken while fd is still open. Nothing else is opened between the two readings, so the count
  // must differ by exactly one; a descriptor that stats() itself needs would be in both counts and
  // cancel out.
  const auto after = self.stats();
  ::close(fd);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->openFds, before->openFds + 1);
  // The count as a listing of the descriptors gives it, less the listing's
  // own descriptor.
  std::uint64_t listed = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    listed += entry.path().filename() != "." ? 1 : 0;
  EXPECT_EQ(openDescriptorCount(), listed - 1);
  EXPECT_GT(after->residentBytes, 0u);
  EXPECT_GE(after->virtualBytes, after->residentBytes);
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_LE(after->startTimeSeconds, now + 1);
  // The bound is a year ago rather than the boot time. It catches a start time left as seconds
  // since boot, which would be far smaller than seconds since the epoch.
  EXPECT_GT(after->startTimeSeconds, now - 86400 * 365);
  const auto host = self.host();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->release.empty());
  EXPECT_FALSE(host->machine.empty());
}

} // namespace
} // namespace twk
