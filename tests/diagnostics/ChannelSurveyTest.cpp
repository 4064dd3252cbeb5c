#include "diagnostics/ChannelSurvey.h"

#include <gtest/gtest.h>

#include <map>

namespace twk {
namespace {

IOReportChannel stateChannel(std::string name, std::optional<std::string> unit,
                             std::vector<std::int64_t> residencies) {
  std::vector<IOReportState> states;
  for (std::size_t i = 0; i < residencies.size(); ++i)
    states.push_back({"S" + std::to_string(i), residencies[i]});
  return IOReportChannel{"", "", std::move(name), std::move(unit),
                         std::move(states)};
}

IOReportChannel counter(std::string name, std::optional<std::string> unit) {
  return IOReportChannel{"", "", std::move(name), std::move(unit),
                         std::int64_t{7}};
}

// A library holding fixed groups. Every sample scales the residencies by
// its own number (1, 2, 3, ...), so the delta of two successive samples
// shows the recorded values.
struct FakeLibrary {
  // Subgroup "" stands for a call without one.
  std::map<std::pair<std::string, std::string>, IOReportChannels> groups;
  int samplesTaken = 0;
  std::vector<double> pauses;

  IOReportBindings bindings() {
    IOReportBindings b;
    useValueAccessors(b);
    b.copyChannelsInGroup = [this](std::string_view group,
                                   std::optional<std::string_view> subgroup)
        -> std::optional<IOReportChannels> {
      auto it =
          groups.find({std::string(group), std::string(subgroup.value_or(""))});
      if (it == groups.end())
        return std::nullopt;
      return it->second;
    };
    b.createSubscription = [](IOReportChannels &) {
      return std::optional<IOReportSubscription>(IOReportSubscription{1});
    };
    b.createSamples = [this](const IOReportSubscription &,
                             const IOReportChannels &channels) {
      const int scale = ++samplesTaken;
      IOReportSample sample{channels};
      for (IOReportChannel &c : *sample.channels) {
        if (auto *states = std::get_if<std::vector<IOReportState>>(&c.value))
          for (IOReportState &s : *states)
            s.residency *= scale;
      }
      return std::optional<IOReportSample>(sample);
    };
    return b;
  }
  SleepFor sleep() {
    return [this](double seconds) { pauses.push_back(seconds); };
  }
};

std::vector<std::int64_t> upTo(int n) {
  std::vector<std::int64_t> r;
  for (int i = 1; i <= n; ++i)
    r.push_back(i * 10);
  return r;
}

TEST(ChannelSurvey, ChannelsOfTheFourGroups) {
  FakeLibrary lib;
  lib.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      stateChannel("ECPU", "ns", {5, 0, 12}),
      stateChannel("PCPU0", std::nullopt, {}), // no states: no residency
      stateChannel("CPU0", "ns", {1, 2}),      // not a cluster channel
  };
  lib.groups[{"GPU Stats", "GPU Performance States"}] = {
      stateChannel("GPUPH", "ns", upTo(30)),
  };
  lib.groups[{"Energy Model", ""}] = {
      counter("CPU Energy", "mJ"),
      counter("ECPU", "mJ"), // a counter: named like a cluster, no states
  };
  std::string expectedGPU = "  GPUPH [ns] residency:";
  for (int i = 0; i < 22; ++i)
    expectedGPU +=
        " S" + std::to_string(i) + "=" + std::to_string((i + 1) * 10);

  EXPECT_EQ(ChannelSurvey::channels(lib.bindings(), lib.sleep()),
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
  EXPECT_EQ(lib.pauses, (std::vector<double>{0.12, 0.12, 0.12}));
}

TEST(ChannelSurvey, MissingBindingsAndFailedSamples) {
  FakeLibrary lib;
  lib.groups[{"Energy Model", ""}] = {counter("GPU Energy", std::nullopt)};
  lib.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      stateChannel("ECPU", "ns", {3})};
  const struct {
    const char *name;
    std::function<void(IOReportBindings &)> change;
    std::vector<std::string> energyLines;
    std::size_t pauses;
  } kCases[] = {
      {"no delta binding: no residencies and no pause",
       [](IOReportBindings &b) { b.createSamplesDelta = nullptr; },
       {"[Energy Model/-]", "  GPU Energy []"},
       0},
      {"no name or unit binding",
       [](IOReportBindings &b) {
         b.channelGetChannelName = nullptr;
         b.channelGetUnitLabel = nullptr;
       },
       {"[Energy Model/-]", "  ? []"},
       2},
      {"no subscription binding: the group is skipped",
       [](IOReportBindings &b) { b.createSubscription = nullptr; },
       {},
       0},
      {"subscription fails",
       [](IOReportBindings &b) {
         b.createSubscription = [](IOReportChannels &) {
           return std::optional<IOReportSubscription>();
         };
       },
       {"[Energy Model/-] (sample failed)"},
       0},
      {"sample without a channel array",
       [](IOReportBindings &b) {
         b.createSamples = [](const IOReportSubscription &,
                              const IOReportChannels &) {
           return std::optional<IOReportSample>(IOReportSample{});
         };
       },
       {"[Energy Model/-] (sample failed)"},
       0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    lib.pauses.clear();
    IOReportBindings b = lib.bindings();
    c.change(b);
    const auto lines = ChannelSurvey::channels(b, lib.sleep());
    // The last group's lines follow those of the first three.
    const auto energy = std::find_if(lines.begin(), lines.end(), [](auto &l) {
      return l.starts_with("[Energy Model/-]");
    });
    EXPECT_EQ(std::vector<std::string>(energy, lines.end()), c.energyLines);
    EXPECT_EQ(lib.pauses.size(), c.pauses);
  }
}

TEST(ChannelSurvey, NoLibraryAtAll) {
  const IOReportBindings none;
  int pauses = 0;
  EXPECT_TRUE(ChannelSurvey::channels(none, [&](double) { ++pauses; }).empty());
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ChannelSurvey::allSubgroups(none),
            std::vector<std::string>{"(no IOReport groups found)"});
}

TEST(ChannelSurvey, ProbeOfGroupsAndSubgroups) {
  FakeLibrary lib;
  lib.groups[{"CPU Stats", "CPU Core Performance States"}] = {counter("a", {}),
                                                              counter("b", {})};
  lib.groups[{"CPU Stats", "CPU Complex Performance States"}] = {
      counter("c", {})};
  lib.groups[{"CPU Stats", ""}] = {counter("a", {}), counter("b", {}),
                                   counter("c", {})};
  lib.groups[{"PMP", ""}] = {counter("x", {}), counter("y", {})};
  lib.groups[{"Power", "GPU Frequency"}] = {};
  lib.groups[{"Unknown", ""}] = {counter("z", {})};
  EXPECT_EQ(ChannelSurvey::allSubgroups(lib.bindings()),
            (std::vector<std::string>{
                "[CPU Stats/CPU Complex Performance States] 1 channels",
                "[CPU Stats/CPU Core Performance States] 2 channels",
                "[CPU Stats/ALL] 3 channels",
                "[PMP/ALL] 2 channels",
                "[Power/GPU Frequency] 0 channels",
            }));

  lib.groups.clear();
  EXPECT_EQ(ChannelSurvey::allSubgroups(lib.bindings()),
            std::vector<std::string>{"(no IOReport groups found)"});
}

} // namespace
} // namespace twk
