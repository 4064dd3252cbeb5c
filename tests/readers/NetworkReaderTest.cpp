#include "readers/NetworkReader.h"

#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace twk {
namespace {

using testing::FakePlatform;

InterfaceEntry link(std::string name, std::uint64_t rx, std::uint64_t tx) {
  return InterfaceEntry{std::move(name), AddressFamily::link,
                        LinkStatistics{rx, tx}};
}

std::vector<InterfaceEntry> en0(std::uint64_t rx, std::uint64_t tx) {
  return {link("en0", rx, tx)};
}

TEST(NetworkReaderTest, RatesAcrossPasses) {
  struct Step {
    double advance; // seconds the clock moves before the pass
    std::optional<std::vector<InterfaceEntry>> list;
    NetworkMetrics expected; // up, down, total up, total down
  };
  const struct {
    const char *name;
    std::vector<Step> steps;
  } kCases[] = {
      {"first pass: rates 0, totals as counted",
       {{0, en0(3000, 1500), {0, 0, 1500, 3000}}}},
      {"two seconds apart",
       {{0, en0(1000, 500), {0, 0, 500, 1000}},
        {2, en0(3000, 1500), {500, 1000, 1500, 3000}}}},
      {"received bytes went down: download 0, upload from its own delta",
       {{0, en0(5000, 500), {0, 0, 500, 5000}},
        {1, en0(4000, 900), {400, 0, 900, 4000}},
        {1, en0(4100, 900), {0, 100, 900, 4100}}}},
      {"a clock that stood still or went back gives 0; the next pass measures "
       "from the new base",
       {{0, en0(1000, 1000), {0, 0, 1000, 1000}},
        {0, en0(2000, 2000), {0, 0, 2000, 2000}},
        {-5, en0(3000, 3000), {0, 0, 3000, 3000}},
        {0.5, en0(3100, 3050), {100, 200, 3050, 3100}}}},
      {"an unreadable list reads as zeros, which become the base",
       {{0, en0(1000, 1000), {0, 0, 1000, 1000}},
        {1, std::nullopt, {0, 0, 0, 0}},
        {1, en0(1500, 1200), {1200, 1500, 1200, 1500}}}},
      {"only link-level entries of en interfaces count, once each",
       {{0,
         std::vector<InterfaceEntry>{
             link("en0", 100, 10), link("en7", 200, 20),
             link("bridge0", 1000, 1000), link("lo0", 5000, 5000),
             link("utun3", 7, 7), link("eth0", 4000, 4000), link("En1", 9, 9),
             InterfaceEntry{"en0", AddressFamily::ipv4, LinkStatistics{1, 1}},
             InterfaceEntry{"en0", std::nullopt, LinkStatistics{1, 1}},
             InterfaceEntry{"en2", AddressFamily::link, std::nullopt}},
         {0, 0, 30, 300}}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    NetworkReader reader(platform.services);
    int n = 0;
    for (const Step &step : c.steps) {
      SCOPED_TRACE(::testing::Message() << "pass " << n++);
      platform.clock.advance(step.advance);
      platform.networkInterfaces.list = step.list;
      EXPECT_EQ(reader.sample(), step.expected);
    }
  }
}

} // namespace
} // namespace twk
