#include "diagnostics/ChannelSurvey.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace twk {
namespace {

struct GroupEntry {
  std::string_view group;
  std::optional<std::string_view> subgroup;
};

constexpr GroupEntry kChannelGroups[] = {
    {"CPU Stats", "CPU Complex Performance States"},
    {"CPU Stats", "CPU Core Performance States"},
    {"GPU Stats", "GPU Performance States"},
    {"Energy Model", std::nullopt},
};

constexpr std::string_view kResidencyChannels[] = {
    "ECPU", "PCPU", "ECPU0", "PCPU0", "ECPU000", "PCPU000", "GPUPH"};

constexpr std::string_view kProbeGroups[] = {
    "CPU Stats", "GPU Stats", "Energy Model", "AMC Stats", "PMP", "Power"};

constexpr std::string_view kProbeSubgroups[] = {
    "CPU Complex Performance States",
    "CPU Core Performance States",
    "GPU Performance States",
    "GPU Duty Cycle",
    "CPU Stats",
    "GPU Stats",
    "Performance States",
    "Complex Performance States",
    "Core Performance States",
    "CPU Performance States",
    "GPU Frequency",
    "CPU Frequency"};

std::string label(std::string_view group, std::string_view subgroup) {
  std::string out = "[";
  out += group;
  out += '/';
  out += subgroup;
  out += ']';
  return out;
}

bool isResidencyChannel(std::string_view name) {
  return std::find(std::begin(kResidencyChannels), std::end(kResidencyChannels),
                   name) != std::end(kResidencyChannels);
}

// Channel name to its "state=residency ..." text, from the delta of two
// samples taken a short pause apart. Empty when a sample or the delta is
// missing.
std::map<std::string, std::string, std::less<>>
residencies(const IOReportBindings &b, const IOReportSubscription &subscription,
            const IOReportChannels &channels, const SleepFor &sleep) {
  std::map<std::string, std::string, std::less<>> texts;
  const auto a = b.createSamples(subscription, channels);
  sleep(ChannelSurvey::kSamplePause);
  const auto later = b.createSamples(subscription, channels);
  if (!a || !later)
    return texts;
  const auto delta = b.createSamplesDelta(*a, *later);
  if (!delta || !delta->channels)
    return texts;
  for (const IOReportChannel &channel : *delta->channels) {
    if (!b.channelGetChannelName)
      continue;
    const auto name = b.channelGetChannelName(channel);
    if (!name || !isResidencyChannel(*name) || !b.stateGetCount)
      continue;
    const std::int32_t n = b.stateGetCount(channel);
    if (n <= 0)
      continue;
    std::string text;
    for (std::int32_t i = 0; i < std::min(n, ChannelSurvey::kMaxStates); ++i) {
      if (i > 0)
        text += ' ';
      std::optional<std::string_view> state;
      if (b.stateGetName)
        state = b.stateGetName(channel, i);
      text += state.value_or("?");
      text += '=';
      text += std::to_string(
          b.stateGetResidency ? b.stateGetResidency(channel, i) : 0);
    }
    texts.insert_or_assign(std::string(*name), std::move(text));
  }
  return texts;
}

} // namespace

std::vector<std::string> ChannelSurvey::channels(const IOReportBindings &b,
                                                 const SleepFor &sleep) {
  std::vector<std::string> lines;
  // Without the library there is nothing to survey, not four missing groups.
  if (!b.copyChannelsInGroup)
    return lines;
  for (const GroupEntry &entry : kChannelGroups) {
    const std::string header = label(entry.group, entry.subgroup.value_or("-"));
    const auto found = b.copyChannelsInGroup(entry.group, entry.subgroup);
    if (!found) {
      lines.push_back(header + " (unavailable)");
      continue;
    }
    if (!b.createSubscription || !b.createSamples)
      continue;
    IOReportChannels subscribed = *found;
    const auto subscription = b.createSubscription(subscribed);
    std::optional<IOReportSample> first;
    if (subscription)
      first = b.createSamples(*subscription, subscribed);
    if (!first || !first->channels) {
      lines.push_back(header + " (sample failed)");
      continue;
    }
    lines.push_back(header);

    std::map<std::string, std::string, std::less<>> states;
    if (b.createSamplesDelta)
      states = residencies(b, *subscription, subscribed, sleep);

    for (const IOReportChannel &channel : *first->channels) {
      std::optional<std::string_view> name;
      if (b.channelGetChannelName)
        name = b.channelGetChannelName(channel);
      std::optional<std::string_view> unit;
      if (b.channelGetUnitLabel)
        unit = b.channelGetUnitLabel(channel);
      std::string line = "  ";
      line += name.value_or("?");
      line += " [";
      line += unit.value_or("");
      line += ']';
      if (name) {
        if (const auto it = states.find(*name); it != states.end()) {
          line += " residency: ";
          line += it->second;
        }
      }
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<std::string>
ChannelSurvey::allSubgroups(const IOReportBindings &b) {
  std::vector<std::string> lines;
  if (b.copyChannelsInGroup) {
    const auto count = [](const IOReportChannels &d) {
      return " " + std::to_string(d.size()) + " channels";
    };
    for (std::string_view group : kProbeGroups) {
      for (std::string_view subgroup : kProbeSubgroups) {
        if (const auto d = b.copyChannelsInGroup(group, subgroup))
          lines.push_back(label(group, subgroup) + count(*d));
      }
      if (const auto d = b.copyChannelsInGroup(group, std::nullopt))
        lines.push_back(label(group, "ALL") + count(*d));
    }
  }
  if (lines.empty())
    lines.push_back("(no IOReport groups found)");
  return lines;
}

} // namespace twk
