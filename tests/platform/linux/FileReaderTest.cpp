#include "platform/linux/FileReader.h"

#include "support/TempDir.h"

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
  auto result = std::async(std::launch::async, [&] { return read(path); });
  if (result.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "read of " << path << " blocked";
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

} // namespace
} // namespace twk
