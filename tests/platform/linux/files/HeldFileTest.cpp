#include "platform/linux/files/HeldFile.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace twk {
namespace {

namespace fs = std::filesystem;

TEST(HeldFile, ReadsFromTheStartThroughTheHeldDescriptor) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "scaling_cur_freq";
  HeldFile file(path);
  std::string buffer = "stale";

  EXPECT_FALSE(file.read(buffer, 64)) << "not there yet";
  EXPECT_TRUE(buffer.empty());

  dir.write("scaling_cur_freq", "2400000\n");
  ASSERT_TRUE(file.read(buffer, 64));
  EXPECT_EQ(buffer, "2400000\n");
  dir.write("scaling_cur_freq", "800000\n"); // rewritten in place
  ASSERT_TRUE(file.read(buffer, 64));
  EXPECT_EQ(buffer, "800000\n") << "each read starts at offset 0";
  ASSERT_TRUE(file.read(buffer, 3));
  EXPECT_EQ(buffer, "800") << "at most the cap";

  // The descriptor is held: a file put in the path's place is not seen
  // while the held one still reads.
  fs::rename(dir.write("new", "1200000\n"), path);
  ASSERT_TRUE(file.read(buffer, 64));
  EXPECT_EQ(buffer, "800000\n");
}

TEST(HeldFile, AFailedReadLetsGoOfTheDescriptor) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "energy_uj";
  fs::create_directory(path); // opens, but cannot be read
  HeldFile file(path);
  std::string buffer;
  EXPECT_FALSE(file.read(buffer, 64));

  fs::remove(path);
  dir.write("energy_uj", "123\n");
  ASSERT_TRUE(file.read(buffer, 64)) << "opened anew at the next read";
  EXPECT_EQ(buffer, "123\n");
}

} // namespace
} // namespace twk
