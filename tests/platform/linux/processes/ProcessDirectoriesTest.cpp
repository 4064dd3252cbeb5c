/*
 * Checks access to process directories below a proc root, mostly on a temporary tree that tests
 * change while a ProcRoot is held. The root must show the tree as it is at each call, and report a
 * missing process as absent through every kind of access. Two tests stand apart: one uses the real
 * /proc, the other the arithmetic that sets how many files may stay open.
 */
#include "platform/linux/processes/ProcessDirectories.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace twk {
namespace {

namespace fs = std::filesystem;

// A fixture root: process directories among the other entries of /proc.
struct ProcRootFixture : ::testing::Test {
  ProcRootFixture() {
    // Written out of order, and sorting by text would give 300, 42, 7, so the expected 7, 42, 300
    // shows a numeric sort.
    for (const char *pid : {"300", "7", "42"})
      dir.write(std::string(pid) + "/stat", std::string(pid) + " (p) S\n");
    // None of these is a process id: 0 and -5 are not positive, 12abc has trailing letters, and
    // 4294967296 is 2^32, which would turn into 0 if cut to 32 bits.
    for (const char *other : {"self/stat", "net/tcp", "0/stat", "-5/stat",
                              "12abc/stat", "4294967296/stat"})
      dir.write(other, "x\n");
    dir.write("uptime", "1.0 1.0\n");
  }
  testing::TempDir dir;
};

TEST_F(ProcRootFixture, ListsOnlyProcessDirectoriesAscendingAndAfresh) {
  ProcRoot root(dir.path());
  EXPECT_EQ(root.processIds(), (std::vector<std::int32_t>{7, 42, 300}));
  EXPECT_EQ(processIds(SystemRoots{dir.path(), dir.path()}),
            (std::vector<std::int32_t>{7, 42, 300}));

  // The same held root lists the tree as it is now.
  fs::remove_all(dir.path() / "42");
  dir.write("9/stat", "9 (p) S\n");
  EXPECT_EQ(root.processIds(), (std::vector<std::int32_t>{7, 9, 300}));
  EXPECT_FALSE(root.procfs());
  EXPECT_EQ(root.ownPid(), std::nullopt) << "only procfs knows this process";
}

TEST_F(ProcRootFixture, AVanishedProcessReadsAsAbsent) {
  ProcRoot root(dir.path());
  std::string buffer;
  ASSERT_TRUE(root.read(7, "stat", buffer, 64));
  EXPECT_EQ(buffer, "7 (p) S\n");
  EXPECT_FALSE(root.read(7, "io", buffer, 64));

  HeldProcessFile held;
  ASSERT_TRUE(root.read(300, "stat", held, /*keep=*/true, buffer, 64));
  EXPECT_FALSE(held.open()) << "a fixture file is never held: it may change";

  fs::remove_all(dir.path() / "300");
  // The same `held` is used again after the directory is gone, and must not make the read succeed.
  EXPECT_FALSE(root.read(300, "stat", held, true, buffer, 64));
  struct stat st {};
  EXPECT_FALSE(root.stat(300, "", st));
  EXPECT_FALSE(root.openDirectory(300, "fd"));
  EXPECT_EQ(root.readLink(300, "exe"), std::nullopt);
  // An empty name stands for the process directory itself. Process 7 still exists, so the failures
  // above come from the removal.
  EXPECT_TRUE(root.stat(7, "", st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ProcRootFixture, APlantedFifoIsNotReadAndNothingWaits) {
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "7/io").c_str(), 0600), 0);
  ProcRoot root(dir.path());
  std::string buffer;
  EXPECT_FALSE(root.read(7, "io", buffer, 64));
}

TEST(ProcRoot, ARootMadeLaterIsOpenedAtItsFirstUse) {
  testing::TempDir dir;
  // The directory does not exist yet. The same object must find it later, so a failed first
  // attempt may not be remembered.
  ProcRoot root(dir.path() / "proc");
  EXPECT_TRUE(root.processIds().empty());
  dir.write("proc/5/stat", "5 (p) S\n");
  EXPECT_EQ(root.processIds(), std::vector<std::int32_t>{5});
}

TEST(ProcRoot, TheRealRootKnowsThisProcess) {
  ProcRoot root("/proc");
  if (!root.procfs())
    GTEST_SKIP() << "/proc is not procfs here";
  EXPECT_EQ(root.ownPid(), static_cast<std::int32_t>(::getpid()));
}

// The held files follow the descriptor limit the helper has: the listings
// together leave the server's connections and the rest their room.
TEST(HeldFileLimit, FollowsTheDescriptorLimit) {
  // The rows up to 1024 expect a quarter of the limit, the middle ones the limit less 1536, as in
  // 20000 - 1536 = 18464, and the last two the ceiling of 65536. The largest possible limit must
  // not overflow.
  const struct {
    std::uint64_t limit;
    std::size_t held;
  } kCases[] = {{0, 0},          {64, 16},       {1024, 256},
                {4096, 2560},    {20000, 18464}, {65536, 64000},
                {524288, 65536}, {~0ull, 65536}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(heldFileLimit(c.limit), c.held);
    // Below 4096 there is no full reserve of 1536: a limit of 1024 leaves 768 beside its 256 held
    // files.
    if (c.limit >= 4096) {
      EXPECT_LE(c.held + 1536, c.limit);
    }
  }
}

} // namespace
} // namespace twk
