/*
 * Checks which directory appGroupContainer accepts when the environment names one, and what it
 * does to the permissions. Each case makes a directory with a given mode and owner, passes its
 * path through a fake environment lookup, and reads the mode back from disk afterwards. Cases with
 * a foreign owner run only as root.
 */
#include "platform/linux/session/Container.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace twk {
namespace {

constexpr uid_t kNobody = 65534;

// Our own directory is always usable, but group or other write permission brings it down to 0700:
// 0755 has no such bit and stays, while 0770 and 01777 become 0700. A directory of another user is
// refused whatever its mode, even at 0700, and is left as it was.
TEST(ContainerTest,
     ContainerOfAnotherUserOrWritableByOthersIsRefusedOrTightened) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char *name;
    mode_t mode;
    bool othersOwnIt;
    bool usable;
    mode_t modeAfter;
  } kCases[] = {
      {"ours, private", 0700, false, true, 0700},
      {"ours, readable by all", 0755, false, true, 0755},
      {"ours, writable by group", 0770, false, true, 0700},
      {"ours, writable by all", 0777, false, true, 0700},
      {"sticky and writable by all", 01777, false, true, 0700},
      {"someone else's, writable by all", 0777, true, false, 0777},
      {"someone else's, writable by group", 0775, true, false, 0775},
      {"someone else's, readable by all", 0755, true, false, 0755},
      {"someone else's, private", 0700, true, false, 0700},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.othersOwnIt && !root)
      continue; // only root can give a directory away
    testing::TempDir dir;
    const auto container = dir.path() / "group";
    ASSERT_EQ(::mkdir(container.c_str(), 0700), 0);
    // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits the case asks
    // for.
    ASSERT_EQ(::chmod(container.c_str(), c.mode), 0);
    if (c.othersOwnIt) {
      ASSERT_EQ(::chown(container.c_str(), kNobody, kNobody), 0);
    }
    const std::string value = container.string();
    const auto found = appGroupContainer("id", [&](const char *name) {
      return std::string_view(name) == "TWK_APP_GROUP_CONTAINER" ? value.c_str()
                                                                 : nullptr;
    });
    EXPECT_EQ(found.has_value(), c.usable);
    struct stat st {};
    ASSERT_EQ(::stat(container.c_str(), &st), 0);
    // The mask drops the file type but keeps the sticky bit, so 01777 passes only if that bit is
    // cleared too.
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
  }
}

// The parent directory "a" does not exist either, so more than one level has to be made. Only the
// mode of the last one is checked.
TEST(ContainerTest, MissingContainerIsCreatedPrivately) {
  testing::TempDir dir;
  const std::string value = (dir.path() / "a" / "group").string();
  const auto found =
      appGroupContainer("id", [&](const char *name) -> const char * {
        return std::string_view(name) == "TWK_APP_GROUP_CONTAINER"
                   ? value.c_str()
                   : nullptr;
      });
  ASSERT_TRUE(found);
  struct stat st {};
  ASSERT_EQ(::stat(value.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
} // namespace twk
