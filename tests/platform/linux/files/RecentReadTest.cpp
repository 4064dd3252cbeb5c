#include "platform/linux/files/RecentRead.h"

#include <gtest/gtest.h>

#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;

TEST(RecentRead, ReadsOncePerReuseTime) {
  RecentRead<int> value(50ms);
  int reads = 0;
  const auto read = [&] { return ++reads; };
  EXPECT_EQ(value.get(read), 1);
  EXPECT_EQ(value.get(read), 1);
  EXPECT_EQ(reads, 1);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(value.get(read), 2);
  EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace twk
