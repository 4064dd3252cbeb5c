#include "app/AccessToken.h"

#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/session/RandomUuid.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace twk {
namespace {

using testing::FakeUuidSource;
using testing::readWholeFile;
using testing::TempDir;

// The token's rules are about real files: permissions, links, owners.
const LinuxPrivateFiles files;

mode_t modeOf(const std::filesystem::path &p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(AccessTokenTest, NewTokenIsAnUpperCaseUuidWrittenPrivately) {
  TempDir dir;
  RandomUuidSource uuids;
  const std::string token = chooseToken(files, dir.path(), uuids).token.value();
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-"
                                         "[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  const auto file = dir.path() / "helper-token";
  EXPECT_EQ(readWholeFile(file), token);
  EXPECT_EQ(modeOf(file), 0600u);
  // A second start reuses it.
  EXPECT_EQ(chooseToken(files, dir.path(), uuids).token, token);
}

TEST(AccessTokenTest, ExistingFileRules) {
  const struct {
    const char *name;
    std::string content;
    bool reused;
    std::string token;
  } kCases[] = {
      {"token with line break", "ABC-123\n", true, "ABC-123"},
      {"unicode white space around", "\xC2\xA0 tok\r\n\t", true, "tok"},
      {"inner space kept", "a b", true, "a b"},
      {"only white space", "  \n\r\n ", false, ""},
      {"empty", "", false, ""},
      {"invalid utf-8", "tok\xFF", false, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.write("helper-token", c.content);
    ::chmod(file.c_str(), 0600);
    FakeUuidSource uuids;
    const std::string token =
        chooseToken(files, dir.path(), uuids).token.value();
    if (c.reused) {
      EXPECT_EQ(token, c.token);
      EXPECT_EQ(readWholeFile(file), c.content) << "left byte for byte";
      EXPECT_EQ(uuids.made, 0);
    } else {
      EXPECT_EQ(uuids.made, 1);
      EXPECT_EQ(token.size(), 36u);
      EXPECT_EQ(readWholeFile(file), token);
    }
  }
}

TEST(AccessTokenTest, TokenFileOpenToOthersIsReplacedWithANewOne) {
  // Whoever could read it knows the token; whoever could write it chose it.
  for (const mode_t mode : {0640, 0604, 0660, 0606, 0620, 0602, 0666}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const auto file = dir.write("helper-token", "PLANTED");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    FakeUuidSource uuids;
    const TokenChoice choice = chooseToken(files, dir.path(), uuids);
    ASSERT_TRUE(choice.token);
    EXPECT_NE(*choice.token, "PLANTED");
    EXPECT_TRUE(choice.replacedExposed);
    EXPECT_EQ(readWholeFile(file), *choice.token);
    EXPECT_EQ(modeOf(file), 0600u);
  }
  // A private file is no news.
  TempDir dir;
  ::chmod(dir.write("helper-token", "KEPT").c_str(), 0600);
  FakeUuidSource uuids;
  const TokenChoice kept = chooseToken(files, dir.path(), uuids);
  EXPECT_EQ(kept.token, "KEPT");
  EXPECT_FALSE(kept.replacedExposed);
}

TEST(AccessTokenTest, ClientReadsATokenWhateverItsMode) {
  TempDir dir;
  const auto file = dir.write("helper-token", "TOKEN\n");
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(readToken(files, file, /*privateMode=*/false), "TOKEN");
  EXPECT_EQ(readToken(files, file, /*privateMode=*/true), std::nullopt);
  EXPECT_EQ(modeOf(file), 0644u) << "a read changes nothing";
}

TEST(AccessTokenTest, StaleTemporaryFilesOfOursAreRemovedAtStart) {
  TempDir dir;
  ::chmod(dir.write("helper-token", "KEPT").c_str(), 0600);
  const auto stale = dir.write(".helper-token.tmp-0123456789abcdef", "HALF");
  const char *kOthers[] = {".helper-token.tmp-0123456789abcdeg",
                           ".helper-token.tmp-0123",
                           ".other.tmp-0123456789abcdef", "notes"};
  for (const char *name : kOthers)
    dir.write(name, "x");
  FakeUuidSource uuids;
  EXPECT_EQ(chooseToken(files, dir.path(), uuids).token, "KEPT");
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const char *name : kOthers)
    EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

TEST(AccessTokenTest, TokenFileOfAnotherUserIsReplacedNotAdopted) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  const auto file = dir.write("helper-token", "PLANTED");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  FakeUuidSource uuids;
  const TokenChoice choice = chooseToken(files, dir.path(), uuids);
  const std::string token = choice.token.value();
  EXPECT_TRUE(choice.replacedExposed);
  EXPECT_NE(token, "PLANTED");
  EXPECT_EQ(readWholeFile(file), token);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(AccessTokenTest, SymlinkIsNeverFollowedAndIsReplaced) {
  TempDir dir;
  const auto target = dir.write("elsewhere", "LEAKED-TOKEN");
  const auto link = dir.path() / "helper-token";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  FakeUuidSource uuids;
  const std::string token = chooseToken(files, dir.path(), uuids).token.value();
  EXPECT_NE(token, "LEAKED-TOKEN");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readWholeFile(link), token);
  EXPECT_EQ(readWholeFile(target), "LEAKED-TOKEN")
      << "the link's target is untouched";
}

TEST(AccessTokenTest, ATokenThatCannotBeStoredIsNoToken) {
  TempDir dir;
  // A directory in the file's place can be neither read nor replaced, even
  // by root.
  std::filesystem::create_directory(dir.path() / "helper-token");
  FakeUuidSource uuids;
  EXPECT_EQ(chooseToken(files, dir.path(), uuids).token, std::nullopt)
      << "no client could ever present it";
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "helper-token"));
  // Nothing temporary is left behind.
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

} // namespace
} // namespace twk
