/*
 * Tests when RecentRead calls the given read again, using a clock that moves only when the test
 * advances it.
 */
#include "platform/linux/files/RecentRead.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using namespace std::chrono_literals;

TEST(RecentRead, ReadsOncePerReuseTime) {
  std::chrono::steady_clock::time_point now{};
  RecentRead<int> value(50ms, [&] { return now; });
  int reads = 0;
  const auto read = [&] { return ++reads; };
  EXPECT_EQ(value.get(read), 1);
  now += 49ms;
  EXPECT_EQ(value.get(read), 1) << "still recent";
  EXPECT_EQ(reads, 1);
  // The value's age is now 49 + 1 = 50 ms, exactly the reuse time.
  now += 1ms;
  EXPECT_EQ(value.get(read), 2) << "as old as the reuse time: read afresh";
  now += 10ms;
  EXPECT_EQ(value.get(read), 2) << "the reuse time counts from the new read";
  EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace twk
