#include "platform/linux/FileReader.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(FileReader, ReadsWholeFileUpToCap) {
  testing::TempDir dir;
  // Larger than one read, and not a multiple of any read size.
  std::string big;
  for (int i = 0; big.size() < 100'000; ++i)
    big += std::to_string(i) + '\n';
  const auto path = dir.write("big", big);

  std::string buffer = "left over from an earlier read";
  ASSERT_TRUE(readFileInto(path, buffer));
  EXPECT_EQ(buffer, big);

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
  EXPECT_LT(buffer.capacity(), 1u << 20);
}

} // namespace
} // namespace twk
