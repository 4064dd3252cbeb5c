// The performance-state and energy reporting library as a table of
// bindings. Channels, samples and deltas are plain values; every binding may
// be absent (an empty function), and callers test for that before each call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twk {

// One performance state of a channel and the time spent in it, in the
// provider's units.
struct IOReportState {
  // Nothing when the provider cannot name the state.
  std::optional<std::string> name;
  std::int64_t residency = 0;
  bool operator==(const IOReportState &) const = default;
};

// One channel: a name, a unit label, and either an ordered list of states
// with their residencies or one integer value.
struct IOReportChannel {
  std::string group;
  // Empty when the channel belongs to no subgroup.
  std::string subgroup;
  std::optional<std::string> name;
  std::optional<std::string> unit;
  std::variant<std::vector<IOReportState>, std::int64_t> value =
      std::vector<IOReportState>{};
  bool operator==(const IOReportChannel &) const = default;
};

// A channel dictionary: the channels of one or more groups, in order.
using IOReportChannels = std::vector<IOReportChannel>;

// One sample (cumulative values) or the delta of two (values for the
// interval). `channels` is nothing when the sample carries no channel array.
struct IOReportSample {
  std::optional<IOReportChannels> channels;
  bool operator==(const IOReportSample &) const = default;
};

// A subscription handle; kept by its owner and never released.
struct IOReportSubscription {
  std::uint64_t id = 0;
  bool operator==(const IOReportSubscription &) const = default;
};

// The bindings, each looked up once. An empty function is an absent binding.
struct IOReportBindings {
  // The channels of `group` (and `subgroup`, when given); nothing if none.
  std::function<std::optional<IOReportChannels>(
      std::string_view group, std::optional<std::string_view> subgroup)>
      copyChannelsInGroup;
  // Appends the source channels to the target.
  std::function<void(IOReportChannels &target, const IOReportChannels &source)>
      mergeChannels;
  // A subscription over `channels`; nothing on failure.
  std::function<std::optional<IOReportSubscription>(IOReportChannels &channels)>
      createSubscription;
  // Cumulative values of the subscribed channels; nothing on failure.
  std::function<std::optional<IOReportSample>(
      const IOReportSubscription &subscription,
      const IOReportChannels &channels)>
      createSamples;
  // Values for the interval between two samples; nothing on failure.
  std::function<std::optional<IOReportSample>(const IOReportSample &earlier,
                                              const IOReportSample &later)>
      createSamplesDelta;
  // The returned views point into the channel.
  std::function<std::optional<std::string_view>(const IOReportChannel &)>
      channelGetChannelName;
  std::function<std::optional<std::string_view>(const IOReportChannel &)>
      channelGetUnitLabel;
  // Below 1: no states.
  std::function<std::int32_t(const IOReportChannel &)> stateGetCount;
  std::function<std::optional<std::string_view>(const IOReportChannel &,
                                                std::int32_t index)>
      stateGetName;
  std::function<std::int64_t(const IOReportChannel &, std::int32_t index)>
      stateGetResidency;
  std::function<std::int64_t(const IOReportChannel &, std::int32_t index)>
      simpleGetIntegerValue;
};

// The channel accessors over the plain values, for providers that keep
// their channels as IOReportChannel (the Linux provider and the fakes).
void useValueAccessors(IOReportBindings &bindings);

// The interval values between two samples: per channel of `later` (matched
// to `earlier` by group, subgroup and name), each state's residency or the
// integer value minus the earlier one. A channel missing from `earlier`
// keeps its values. Nothing when either sample has no channel array.
std::optional<IOReportSample> subtractSamples(const IOReportSample &earlier,
                                              const IOReportSample &later);

} // namespace twk
