#include "platform/UniqueFd.h"

#include "testkit/TempDir.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace twk {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::size_t openDescriptorCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &e :
       std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0)
        ::close(fd);
  }
  // The write end, handed to an owner.
  int takeWriteEnd() { return std::exchange(fds[1], -1); }
  // True when every writer has gone: the read end reports end of file.
  bool writersGone() const {
    char c;
    return ::read(fds[0], &c, 1) == 0;
  }
  int fds[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesWhatItHoldsExactlyWhenItLetsGo) {
  {
    Pipe p;
    { UniqueFd owner(p.takeWriteEnd()); }
    EXPECT_TRUE(p.writersGone()) << "destructor";
  }
  {
    Pipe p;
    UniqueFd owner(p.takeWriteEnd());
    owner.reset();
    EXPECT_TRUE(p.writersGone()) << "reset";
    EXPECT_FALSE(owner);
  }
  {
    // Assigning over an owner closes its old descriptor, and the moved-from
    // owner holds nothing.
    Pipe first, second;
    UniqueFd a(first.takeWriteEnd());
    UniqueFd b(second.takeWriteEnd());
    const int bFd = b.get();
    a = std::move(b);
    EXPECT_TRUE(first.writersGone()) << "move assignment";
    EXPECT_EQ(a.get(), bFd);
    EXPECT_EQ(b.get(), -1);
    UniqueFd c(std::move(a));
    EXPECT_EQ(c.get(), bFd);
    EXPECT_FALSE(a);
    EXPECT_TRUE(isOpen(bFd));
    UniqueFd &same = c; // through a reference: the move is to itself on purpose
    c = std::move(same);
    EXPECT_TRUE(isOpen(bFd)) << "self move";
  }
}

TEST(UniqueFdTest, ReleaseAndCloseHandTheDescriptorOn) {
  Pipe p;
  int fd = -1;
  {
    UniqueFd owner(p.takeWriteEnd());
    fd = owner.release();
    EXPECT_EQ(owner.get(), -1);
  }
  EXPECT_TRUE(isOpen(fd));

  UniqueFd owner(fd);
  EXPECT_TRUE(owner.close());
  EXPECT_FALSE(owner);
  EXPECT_TRUE(p.writersGone());
  EXPECT_FALSE(owner.close()) << "nothing held";
}

TEST(UniqueFdTest, DirectoryStreamReadsThroughACloseOnExecCopy) {
  testing::TempDir dir;
  dir.write("a", "1");
  dir.write("b", "2");
  UniqueFd dirFd(
      ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dirFd);
  {
    UniqueDir stream = openDirectoryStream(dirFd.get());
    ASSERT_TRUE(stream);
    const int streamFd = ::dirfd(stream.get());
    EXPECT_NE(streamFd, dirFd.get());
    EXPECT_NE(::fcntl(streamFd, F_GETFD) & FD_CLOEXEC, 0);
    std::set<std::string> names;
    while (const dirent *e = ::readdir(stream.get()))
      names.insert(e->d_name);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
  }
  EXPECT_TRUE(isOpen(dirFd.get())) << "the caller's descriptor stays open";

  EXPECT_FALSE(openDirectoryStream(-1));
  // A descriptor that is no directory gives no stream, and the copy made
  // for it is closed again.
  Pipe p;
  const auto before = openDescriptorCount();
  EXPECT_FALSE(openDirectoryStream(p.fds[0]));
  EXPECT_EQ(openDescriptorCount(), before) << "a descriptor leaked";
}

void ignoreSignal(int) {}

// A pipe that holds one page makes the writes short, and signals caught
// without SA_RESTART interrupt the writes that are blocked; every byte
// still arrives, in order.
TEST(UniqueFdTest, WriteAllSurvivesShortAndInterruptedWrites) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Pipe p;
  ASSERT_GT(::fcntl(p.fds[0], F_SETPIPE_SZ, 4096), 0);
  std::string bytes(256 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 % 251);

  std::atomic<bool> done{false};
  bool ok = false;
  UniqueFd writeEnd(p.takeWriteEnd());
  std::thread writer([&] {
    ok = writeAll(writeEnd.get(), bytes);
    writeEnd.reset();
    done = true;
  });
  const pthread_t writerThread = writer.native_handle();
  std::string got;
  char buf[1000];
  int signals = 0;
  for (;;) {
    if (!done && ++signals % 4 == 0)
      ::pthread_kill(writerThread, SIGUSR1);
    const ssize_t n = ::read(p.fds[0], buf, sizeof buf);
    if (n <= 0)
      break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TEST(UniqueFdTest, WriteAllReportsAFailedWrite) {
  UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(writeAll(readOnly.get(), "x"));
  EXPECT_TRUE(writeAll(readOnly.get(), "")) << "nothing to write";
  UniqueFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_TRUE(writeAll(devNull.get(), "line\n"));
}

} // namespace
} // namespace twk
