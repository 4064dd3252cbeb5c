#include "platform/TaskGuard.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace twk {
namespace {

TEST(TaskGuard, ATaskThatThrowsIsReportedAndContained) {
  const struct {
    const char *name;
    void (*task)();
    bool returned;
    std::vector<std::string> lines;
  } kCases[] = {
      {"returns", [] {}, true, {}},
      {"a standard exception",
       [] { throw std::runtime_error("disk gone"); },
       false,
       {"[TWK] pass failed: disk gone"}},
      {"anything else",
       [] { throw 42; },
       false,
       {"[TWK] pass failed: unknown exception"}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    testing::FakeLog log;
    EXPECT_EQ(runContained(&log, "[TWK] pass", c.task), c.returned);
    EXPECT_EQ(log.failureLines(), c.lines);
    EXPECT_TRUE(log.errLines().empty());
  }
}

TEST(TaskGuard, WithoutALogTheLineGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  const bool returned = runContained(
      nullptr, "[TWKHelper] tick", [] { throw std::logic_error("bad state"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[TWKHelper] tick failed: bad state\n");
  EXPECT_FALSE(returned);
}

TEST(TaskGuard, AReportWithoutAnExceptionSaysSo) {
  testing::FakeLog log;
  reportTaskFailure(&log, "worker", nullptr);
  EXPECT_EQ(log.failureLines(),
            std::vector<std::string>{"worker failed: unknown exception"});
}

} // namespace
} // namespace twk
