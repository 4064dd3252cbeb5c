/*
 * Checks how a journal stream is recognised: parsing of the "device:inode" text, then its
 * comparison with an open descriptor. Ordinary files stand in for the journal, since just their
 * device and inode numbers matter.
 */
#include "platform/linux/session/SystemLogSinks.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace twk {
namespace {

// Both numbers must be there and the whole text must be used up, so a sign, a space, trailing
// characters or a third part fails. The 23-digit number does not fit in 64 bits and is refused
// rather than wrapped.
TEST(SystemLogSinksTest, JournalStreamIsDeviceColonInodeInDecimal) {
  const struct {
    const char *text;
    std::optional<StreamIdentity> identity;
  } kCases[] = {
      {"8:123", StreamIdentity{8, 123}},
      {"0:1", StreamIdentity{0, 1}},
      {"", std::nullopt},
      {":", std::nullopt},
      {"8:", std::nullopt},
      {":123", std::nullopt},
      {"8:12x", std::nullopt},
      {"8 :123", std::nullopt},
      {"-1:123", std::nullopt},
      {"8:123:4", std::nullopt},
      {"99999999999999999999999:1", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseJournalStream(c.text), c.identity);
  }
}

// Only the very descriptor the variable names counts: the variable is
// inherited by children whose output may go elsewhere.
TEST(SystemLogSinksTest, OnlyTheNamedStreamIsTheJournal) {
  testing::TempDir dir;
  const int journal =
      ::open(dir.write("journal", "").c_str(), O_WRONLY | O_CLOEXEC);
  const int other =
      ::open(dir.write("other", "").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(journal, 0);
  ASSERT_GE(other, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(journal, &st), 0);
  const std::string value =
      std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  EXPECT_TRUE(isJournalStream(journal, value.c_str()));
  // Both files lie in the same directory and so normally share a device number, which leaves the
  // inode to tell them apart.
  EXPECT_FALSE(isJournalStream(other, value.c_str()));
  EXPECT_FALSE(isJournalStream(journal, nullptr));
  EXPECT_FALSE(isJournalStream(journal, "garbage"));
  ::close(journal);
  ::close(other);
}

} // namespace
} // namespace twk
