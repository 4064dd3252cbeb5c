/*
 * Tests the file reading functions on real files in a temporary directory: what may be read at
 * all, how much of it, and what is left in the caller's buffer. The readers that take a path open
 * the file themselves, while rereadFromStart() works on a descriptor the caller keeps open.
 * Several buffers start with old text, so a read that appended to it or left it standing would
 * show.
 */
#include "platform/linux/files/FileReader.h"

#include "platform/UniqueFd.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace twk {
namespace {

using namespace std::chrono_literals;

// What `read` gives for `path`, failing instead of hanging when it blocks:
// a blocked reader is released by opening the FIFO's other end.
template <class F> auto readWithin(const std::filesystem::path &path, F read) {
  // The read runs on a thread of its own so that this one can time it. The final get() waits for
  // that thread, which keeps the captured references valid for as long as it uses them.
  auto result = std::async(std::launch::async, [&] { return read(path); });
  if (result.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "read of " << path << " blocked";
    // Opening a FIFO for writing without O_NONBLOCK would itself block if no reader were there;
    // with it, open fails instead. Closing the writer at once gives a reader that goes on to read
    // an end of file.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
      ::close(writer);
  }
  return result.get();
}

TEST(FileReaderTest, OnlyRegularFilesAreRead) {
  testing::TempDir dir;
  dir.write("attr", "42\n");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "subdir");

  const struct {
    const char *name;
    std::optional<std::string> content;
  } kCases[] = {
      {"attr", "42\n"},
      {"fifo", std::nullopt},
      {"subdir", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    EXPECT_EQ(readWithin(path, [](const auto &p) { return readFile(p); }),
              c.content);
    std::string buffer = "stale";
    EXPECT_EQ(readWithin(
                  path, [&](const auto &p) { return readFileInto(p, buffer); }),
              c.content.has_value());
    EXPECT_EQ(
        readWithin(path, [](const auto &p) { return readIntegerAttribute(p); }),
        c.content ? std::optional<std::int64_t>(42) : std::nullopt);
  }
}

TEST(FileReader, ReadsWholeFileUpToCap) {
  testing::TempDir dir;
  // Larger than one read, and not a multiple of any read size.
  std::string big;
  // The loop stops at 100004 bytes, after the line for 18518. Since the lines count upwards, a
  // piece lost, repeated or put in the wrong place changes the text.
  for (int i = 0; big.size() < 100'000; ++i)
    big += std::to_string(i) + '\n';
  const auto path = dir.write("big", big);

  std::string buffer = "left over from an earlier read";
  ASSERT_TRUE(readFileInto(path, buffer));
  EXPECT_EQ(buffer, big);

  // Reaching the cap is a success that cuts the text short, not a failure.
  ASSERT_TRUE(readFileInto(path, buffer, 1000));
  EXPECT_EQ(buffer, big.substr(0, 1000));

  EXPECT_FALSE(readFileInto(dir.path() / "missing", buffer));
  EXPECT_TRUE(buffer.empty());
}

TEST(FileReader, ReusedBufferGivesBackALargeTablesMemory) {
  testing::TempDir dir;
  const auto large = dir.write("large", std::string(8u << 20, 'x'));
  const auto small = dir.write("small", "MemTotal: 1 kB\n");

  std::string buffer;
  ASSERT_TRUE(readFileInto(large, buffer, 16u << 20));
  EXPECT_EQ(buffer.size(), 8u << 20);
  ASSERT_TRUE(readFileInto(small, buffer));
  EXPECT_EQ(buffer, "MemTotal: 1 kB\n");
  // The small text needs 15 bytes, so a capacity still at 8 MiB would mean the buffer kept the
  // large file's memory.
  EXPECT_LT(buffer.capacity(), 1u << 20);
}

TEST(FileReader, RereadFromStartGivesTheFileAsItIsNowUpToCap) {
  testing::TempDir dir;
  const std::string large(10000, 'x'); // more than one read's chunk
  dir.write("held", large);
  const UniqueFd fd(
      ::open((dir.path() / "held").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  std::string buffer = "stale";
  ASSERT_TRUE(rereadFromStart(fd.get(), buffer, 1 << 20));
  EXPECT_EQ(buffer, large);
  ASSERT_TRUE(rereadFromStart(fd.get(), buffer, 4097));
  EXPECT_EQ(buffer, large.substr(0, 4097));

  // The same descriptor sees what the file holds now, not what was read.
  const UniqueFd writer(
      ::open((dir.path() / "held").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writeAll(writer.get(), "42\n"));
  ASSERT_TRUE(rereadFromStart(fd.get(), buffer, 1 << 20));
  EXPECT_EQ(buffer, "42\n");

  const UniqueFd directory(
      ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  buffer = "stale";
  EXPECT_FALSE(rereadFromStart(directory.get(), buffer, 16)); // EISDIR
  EXPECT_TRUE(buffer.empty());
}

} // namespace
} // namespace twk
