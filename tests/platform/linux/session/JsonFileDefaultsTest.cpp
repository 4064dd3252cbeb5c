/*
 * Checks the typed reads of JsonFileDefaults on a value in memory, and then its reading and
 * writing of a real file. A read of the wrong type or of a missing key gives zero, false or
 * nullopt instead of failing. A set writes the file during the call, and lastWriteSucceeded
 * reports the outcome, so a second object opened on the same path sees the change.
 */
#include "platform/linux/session/JsonFileDefaults.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace twk {
namespace {

using testing::readWholeFile;
using testing::TempDir;

// Numbers are cut to integers, 2.5 giving 2, and a string read as a number gives 0. For booleans
// "YES" and 7 are true, while "0" and an object are false. As a missing key also reads as 0,
// objectForKey is the way to tell the two apart.
TEST(JsonFileDefaultsTest, ReadSemantics) {
  // The JSON library turns a braced list into an object only if every element is a pair starting
  // with a string. So {"x", "y"} becomes an array, while {{"k", 1}} becomes an object.
  JsonFileDefaults d(nlohmann::json{{"n", 2.5},
                                    {"i", 7},
                                    {"s", "text"},
                                    {"a", {"x", "y"}},
                                    {"mixed", {"x", 1}},
                                    {"t", true},
                                    {"yes", "YES"},
                                    {"zero", "0"},
                                    {"obj", {{"k", 1}}}});
  EXPECT_EQ(d.doubleForKey("n"), 2.5);
  EXPECT_EQ(d.doubleForKey("i"), 7.0);
  EXPECT_EQ(d.doubleForKey("s"), 0.0);
  EXPECT_EQ(d.doubleForKey("missing"), 0.0);
  EXPECT_EQ(d.integerForKey("n"), 2);
  EXPECT_EQ(d.integerForKey("s"), 0);
  EXPECT_EQ(d.stringForKey("s"), "text");
  EXPECT_EQ(d.stringForKey("n"), std::nullopt);
  EXPECT_EQ(d.stringArrayForKey("a"), (std::vector<std::string>{"x", "y"}));
  // One element that is no string discards the whole array; the strings in it are not returned
  // alone.
  EXPECT_EQ(d.stringArrayForKey("mixed"), std::nullopt);
  EXPECT_EQ(d.stringArrayForKey("s"), std::nullopt);
  EXPECT_TRUE(d.objectForKey("obj"));
  EXPECT_FALSE(d.objectForKey("missing"));
  EXPECT_TRUE(d.boolForKey("t"));
  EXPECT_TRUE(d.boolForKey("yes"));
  EXPECT_TRUE(d.boolForKey("i"));
  EXPECT_FALSE(d.boolForKey("zero"));
  EXPECT_FALSE(d.boolForKey("obj"));
  EXPECT_FALSE(d.boolForKey("missing"));
}

TEST(JsonFileDefaultsTest, WritesAtomicallyAndKeepsOtherKeys) {
  TempDir dir;
  const auto file =
      dir.write("cfg/defaults.json", R"({"language":"en","updateInterval":3})");
  {
    JsonFileDefaults d(file);
    EXPECT_EQ(d.doubleForKey("updateInterval"), 3.0);
    d.setDouble("updateInterval", 0.5);
    EXPECT_TRUE(d.lastWriteSucceeded());
  }
  // A fresh object has to load from disk, so these checks cannot be met by values the first one
  // held in memory.
  JsonFileDefaults again(file);
  EXPECT_EQ(again.doubleForKey("updateInterval"), 0.5);
  EXPECT_EQ(again.stringForKey("language"), "en");
  // No temporary file is left beside it.
  int entries = 0;
  for (auto &e : std::filesystem::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST(JsonFileDefaultsTest, MissingDirectoryIsCreatedOnWrite) {
  TempDir dir;
  const auto file = dir.path() / "new" / "twkhelper" / "defaults.json";
  JsonFileDefaults d(file);
  EXPECT_FALSE(d.objectForKey("updateInterval"));
  d.setDouble("updateInterval", 2);
  EXPECT_TRUE(d.lastWriteSucceeded());
  EXPECT_EQ(JsonFileDefaults(file).doubleForKey("updateInterval"), 2.0);
}

TEST(JsonFileDefaultsTest, DamagedFileReadsAsEmptyAndIsNotTouchedByReads) {
  TempDir dir;
  // Valid JSON whose top level is not an object, here an array and a string, is treated like
  // broken text, an empty file and bytes that are not UTF-8.
  const char *kDamaged[] = {"{not json", "[1,2,3]", "\"text\"", "", "\xFF\xFE"};
  for (const char *content : kDamaged) {
    SCOPED_TRACE(content);
    const auto file = dir.write("defaults.json", content);
    JsonFileDefaults d(file);
    EXPECT_FALSE(d.objectForKey("updateInterval"));
    EXPECT_EQ(d.doubleForKey("updateInterval"), 0.0);
    EXPECT_EQ(readWholeFile(file), content);
  }
}

} // namespace
} // namespace twk
