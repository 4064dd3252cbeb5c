/*
 * Checks the text lines that ChannelSurvey builds from IOReport channels, using a scripted fake
 * library in place of the real one. Small builders make state and counter channels, a fixture
 * holds the fake and records requested pauses, and the tests compare whole lines. Groups and their
 * samples must be set up on the fake before the survey runs, because the survey reads them through
 * the bindings the fake hands out. Later tests take bindings away or make them fail, to pin down
 * how the output degrades.
 */
#include "diagnostics/ChannelSurvey.h"

#include "testkit/FakeIOReport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace twk {
namespace {

using testing::FakeIOReport;

// A cluster channel whose states S0, S1, ... spent these residencies.
IOReportChannel states(std::string name, std::optional<std::string> unit,
                       std::vector<std::int64_t> residencies) {
  // A state's name comes from its position, so {5, 0, 12} becomes S0=5, S1=0, S2=12.
  std::vector<std::pair<std::string, std::int64_t>> list;
  for (std::size_t i = 0; i < residencies.size(); ++i)
    list.emplace_back("S" + std::to_string(i), residencies[i]);
  IOReportChannel c = testing::stateChannel(std::move(name), list, "", "");
  // Set afterwards so that a missing unit stays distinct from an empty one in the channel; a
  // missing one prints as "[]".
  c.unit = std::move(unit);
  return c;
}

IOReportChannel counter(std::string name, std::optional<std::string> unit) {
  return testing::energyChannel(std::move(name), std::move(unit), 7);
}

// Each subscribed group takes three samples: the listing, then the two the
// residencies come from; the second pair's delta is `channels` itself.
void scriptGroup(FakeIOReport &lib, std::uint64_t subscription,
                 const IOReportChannels &channels) {
  lib.script(subscription, {IOReportSample{channels}});
  lib.scriptWindow(subscription, channels);
}

std::vector<std::int64_t> upTo(int n) {
  std::vector<std::int64_t> r;
  for (int i = 1; i <= n; ++i)
    r.push_back(i * 10);
  return r;
}

// The sleep function records the requested seconds and returns at once, so tests run without
// waiting and can count the pauses. It captures the fixture, so it must not outlive the test.
struct SurveyFixture : ::testing::Test {
  SleepFor sleep() {
    return [this](double seconds) { pauses.push_back(seconds); };
  }
  FakeIOReport lib;
  std::vector<double> pauses;
};

TEST_F(SurveyFixture, ChannelsOfTheFourGroups) {
  const IOReportChannels cpu = {
      states("ECPU", "ns", {5, 0, 12}),
      states("PCPU0", std::nullopt, {}), // no states: no residency
      states("CPU0", "ns", {1, 2}),      // not a cluster channel
  };
  const IOReportChannels gpu = {states("GPUPH", "ns", upTo(30))};
  const IOReportChannels energy = {
      counter("CPU Energy", "mJ"),
      counter("ECPU", "mJ"), // named like a cluster, but without states
  };
  // "CPU Core Performance States" is left out on purpose: it must be reported as unavailable, and
  // it takes no subscription, which is why the GPU group is scripted as number 2.
  lib.groups[{"CPU Stats", "CPU Complex Performance States"}] = cpu;
  lib.groups[{"GPU Stats", "GPU Performance States"}] = gpu;
  lib.groups[{"Energy Model", ""}] = energy;
  scriptGroup(lib, 1, cpu);
  scriptGroup(lib, 2, gpu);
  scriptGroup(lib, 3, energy);

  // The channel has 30 states but the line stops after 22, so the last entry is S21=220.
  std::string expectedGPU = "  GPUPH [ns] residency:";
  for (int i = 0; i < 22; ++i)
    expectedGPU +=
        " S" + std::to_string(i) + "=" + std::to_string((i + 1) * 10);
  EXPECT_EQ(ChannelSurvey::channels(lib.bindings(), sleep()),
            (std::vector<std::string>{
                "[CPU Stats/CPU Complex Performance States]",
                "  ECPU [ns] residency: S0=5 S1=0 S2=12",
                "  PCPU0 []",
                "  CPU0 [ns]",
                "[CPU Stats/CPU Core Performance States] (unavailable)",
                "[GPU Stats/GPU Performance States]",
                expectedGPU,
                "[Energy Model/-]",
                "  CPU Energy [mJ]",
                "  ECPU [mJ]",
            }));
  // One pause for each group that could be sampled; the unavailable one adds none.
  EXPECT_EQ(pauses, (std::vector<double>{0.12, 0.12, 0.12}));
}

TEST_F(SurveyFixture, MissingBindingsAndFailedSamples) {
  const IOReportChannels energy = {counter("GPU Energy", std::nullopt),
                                   states("ECPU", "ns", {3})};
  lib.groups[{"Energy Model", ""}] = energy;
  const struct {
    const char *name;
    std::function<void(IOReportBindings &)> change;
    std::vector<std::string> lines;
    std::size_t pauses;
  } kCases[] = {
      {"no delta binding: no residencies and no pause",
       [](IOReportBindings &b) { b.createSamplesDelta = nullptr; },
       {"[Energy Model/-]", "  GPU Energy []", "  ECPU [ns]"},
       0},
      {"no name or unit binding",
       [](IOReportBindings &b) {
         // Without names ECPU can't be recognised as a cluster, so its residency is dropped, yet
         // the pause still happens: it does not depend on the names found.
         b.channelGetChannelName = nullptr;
         b.channelGetUnitLabel = nullptr;
       },
       {"[Energy Model/-]", "  ? []", "  ? []"},
       1},
      {"no state name binding",
       [](IOReportBindings &b) { b.stateGetName = nullptr; },
       {"[Energy Model/-]", "  GPU Energy []", "  ECPU [ns] residency: ?=3"},
       1},
      {"no residency binding",
       [](IOReportBindings &b) { b.stateGetResidency = nullptr; },
       {"[Energy Model/-]", "  GPU Energy []", "  ECPU [ns] residency: S0=0"},
       1},
      {"no subscription binding: the group is skipped",
       [](IOReportBindings &b) { b.createSubscription = nullptr; },
       {},
       0},
      {"subscription fails",
       [](IOReportBindings &b) {
         // A binding that is there but fails leaves a "(sample failed)" line, unlike the absent
         // binding above, which leaves no line for the group.
         b.createSubscription = [](IOReportChannels &) {
           return std::optional<IOReportSubscription>();
         };
       },
       {"[Energy Model/-] (sample failed)"},
       0},
      {"sample without a channel array",
       [](IOReportBindings &b) {
         // The call succeeds but its sample is empty. That already fails at the listing, so no
         // pause is reached.
         b.createSamples = [](const IOReportSubscription &,
                              const IOReportChannels &) {
           return std::optional<IOReportSample>(IOReportSample{});
         };
       },
       {"[Energy Model/-] (sample failed)"},
       0},
  };
  // All cases share one fake, so each scripts the next subscription number. The last three cases
  // never read their script, and two of them open no subscription on the fake though the number
  // still advances; keep that in mind when adding a case after them.
  std::uint64_t subscription = 1;
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so pauses from the previous case would be counted
    // again.
    pauses.clear();
    scriptGroup(lib, subscription++, energy);
    // Changes go to a local copy, so a binding removed for one case is back for the next.
    IOReportBindings b = lib.bindings();
    c.change(b);
    const auto lines = ChannelSurvey::channels(b, sleep());
    // The missing groups come first.
    const auto last = std::find_if(lines.begin(), lines.end(), [](auto &l) {
      return l.starts_with("[Energy Model/-]");
    });
    // For a skipped group the search ends at lines.end(), which makes this range empty and matches
    // the case's empty list.
    EXPECT_EQ(std::vector<std::string>(last, lines.end()), c.lines);
    EXPECT_EQ(
        std::count_if(lines.begin(), last,
                      [](auto &l) { return l.ends_with("(unavailable)"); }),
        3);
    EXPECT_EQ(pauses.size(), c.pauses);
  }
}

TEST_F(SurveyFixture, NoLibraryAtAll) {
  // With no bindings the survey returns nothing, not even "(unavailable)" lines, while the probe
  // still returns one explanatory line.
  const IOReportBindings none;
  EXPECT_TRUE(ChannelSurvey::channels(none, sleep()).empty());
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(ChannelSurvey::allSubgroups(none),
            std::vector<std::string>{"(no IOReport groups found)"});
}

TEST_F(SurveyFixture, ProbeOfGroupsAndSubgroups) {
  lib.groups[{"CPU Stats", "CPU Core Performance States"}] = {counter("a", {}),
                                                              counter("b", {})};
  lib.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      counter("c", {})};
  lib.groups[{"CPU Stats", ""}] = {counter("a", {}), counter("b", {}),
                                   counter("c", {})};
  lib.groups[{"PMP", ""}] = {counter("x", {}), counter("y", {})};
  // A group that exists without channels is still listed, with a count of 0.
  lib.groups[{"Power", "GPU Frequency"}] = {};
  // Absent from the expected lines: the probe does not report this group even though the fake has
  // it.
  lib.groups[{"Unknown", ""}] = {counter("z", {})};
  EXPECT_EQ(ChannelSurvey::allSubgroups(lib.bindings()),
            (std::vector<std::string>{
                "[CPU Stats/CPU Complex Performance States] 1 channels",
                "[CPU Stats/CPU Core Performance States] 2 channels",
                "[CPU Stats/ALL] 3 channels",
                "[PMP/ALL] 2 channels",
                "[Power/GPU Frequency] 0 channels",
            }));

  // Working bindings with no groups give the same line as having no library.
  lib.groups.clear();
  EXPECT_EQ(ChannelSurvey::allSubgroups(lib.bindings()),
            std::vector<std::string>{"(no IOReport groups found)"});
}

} // namespace
} // namespace twk
