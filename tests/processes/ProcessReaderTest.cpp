#include "processes/ProcessReader.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

std::vector<TopProcess> ranking(int n) {
  std::vector<TopProcess> v;
  for (int i = 0; i < n; ++i)
    v.push_back({100 + i, "p" + std::to_string(i), 10.0 - i});
  return v;
}

TEST(ProcessReaderTest, CachedCopiesTheFirstEntries) {
  ProcessReader reader;
  for (ProcessCategory c : kAllProcessCategories)
    EXPECT_TRUE(reader.cached(c, 10).empty());
  const auto ten = ranking(10);
  reader.store(ProcessCategory::memory, ten);
  EXPECT_EQ(reader.cached(ProcessCategory::memory, 3),
            (std::vector<TopProcess>(ten.begin(), ten.begin() + 3)));
  EXPECT_TRUE(reader.cached(ProcessCategory::memory, 0).empty());
  EXPECT_EQ(reader.cached(ProcessCategory::memory, 25).size(), 10u);
  EXPECT_TRUE(reader.cached(ProcessCategory::cpu, 10).empty());
}

TEST(ProcessReaderTest, EmptyRankingKeepsTheLastNonEmptyOne) {
  ProcessReader reader;
  reader.store(ProcessCategory::network, ranking(2));
  reader.store(ProcessCategory::network, {});
  EXPECT_EQ(reader.cached(ProcessCategory::network, 10), ranking(2));
}

TEST(ProcessReaderTest, CategoryRawValues) {
  EXPECT_EQ(processCategoryFromRaw("network"), ProcessCategory::network);
  EXPECT_EQ(processCategoryFromRaw("Network"), std::nullopt);
  EXPECT_EQ(processCategoryFromRaw(""), std::nullopt);
  std::string joined;
  for (ProcessCategory c : kAllProcessCategories)
    joined += std::string(rawValue(c)) + " ";
  EXPECT_EQ(joined, "cpu gpu memory disk network power ");
}

} // namespace
} // namespace twk
