#include "platform/IOReport.h"

#include <map>
#include <tuple>

namespace twk {

namespace {

const std::vector<IOReportState> *statesOf(const IOReportChannel &c) {
  return std::get_if<std::vector<IOReportState>>(&c.value);
}

const IOReportState *stateAt(const IOReportChannel &c, std::int32_t index) {
  const auto *states = statesOf(c);
  if (states == nullptr || index < 0 ||
      static_cast<std::size_t>(index) >= states->size())
    return nullptr;
  return &(*states)[static_cast<std::size_t>(index)];
}

std::optional<std::string_view> view(const std::optional<std::string> &s) {
  if (!s)
    return std::nullopt;
  return std::string_view(*s);
}

} // namespace

void useValueAccessors(IOReportBindings &b) {
  b.mergeChannels = [](IOReportChannels &target,
                       const IOReportChannels &source) {
    target.insert(target.end(), source.begin(), source.end());
  };
  b.createSamplesDelta = subtractSamples;
  b.channelGetChannelName = [](const IOReportChannel &c) {
    return view(c.name);
  };
  b.channelGetUnitLabel = [](const IOReportChannel &c) { return view(c.unit); };
  b.stateGetCount = [](const IOReportChannel &c) -> std::int32_t {
    const auto *states = statesOf(c);
    return states == nullptr ? 0 : static_cast<std::int32_t>(states->size());
  };
  b.stateGetName = [](const IOReportChannel &c, std::int32_t i) {
    const IOReportState *s = stateAt(c, i);
    return s == nullptr ? std::nullopt : view(s->name);
  };
  b.stateGetResidency = [](const IOReportChannel &c,
                           std::int32_t i) -> std::int64_t {
    const IOReportState *s = stateAt(c, i);
    return s == nullptr ? 0 : s->residency;
  };
  b.simpleGetIntegerValue = [](const IOReportChannel &c,
                               std::int32_t) -> std::int64_t {
    const auto *v = std::get_if<std::int64_t>(&c.value);
    return v == nullptr ? 0 : *v;
  };
}

namespace {

bool sameChannel(const IOReportChannel &a, const IOReportChannel &b) {
  return a.name == b.name && a.group == b.group && a.subgroup == b.subgroup;
}

void subtract(IOReportChannel &d, const IOReportChannel &e) {
  if (auto *states = std::get_if<std::vector<IOReportState>>(&d.value)) {
    const auto *old = statesOf(e);
    for (std::size_t i = 0;
         old != nullptr && i < states->size() && i < old->size(); ++i)
      (*states)[i].residency -= (*old)[i].residency;
  } else if (const auto *old = std::get_if<std::int64_t>(&e.value)) {
    std::get<std::int64_t>(d.value) -= *old;
  }
}

} // namespace

std::optional<IOReportSample> subtractSamples(const IOReportSample &earlier,
                                              const IOReportSample &later) {
  if (!earlier.channels || !later.channels)
    return std::nullopt;
  IOReportSample delta{*later.channels};
  IOReportChannels &out = *delta.channels;
  const IOReportChannels &before = *earlier.channels;

  // Two samples of one subscription list the same channels in the same
  // order; match by position then, by name otherwise.
  bool aligned = before.size() == out.size();
  for (std::size_t i = 0; aligned && i < out.size(); ++i)
    aligned = sameChannel(before[i], out[i]);
  if (aligned) {
    for (std::size_t i = 0; i < out.size(); ++i)
      subtract(out[i], before[i]);
    return delta;
  }

  using Key = std::tuple<std::string_view, std::string_view, std::string_view>;
  auto keyOf = [](const IOReportChannel &c) {
    return Key{c.group, c.subgroup,
               c.name ? std::string_view(*c.name) : std::string_view()};
  };
  std::map<Key, const IOReportChannel *> byKey;
  for (const IOReportChannel &c : before)
    byKey.emplace(keyOf(c), &c);
  for (IOReportChannel &d : out) {
    const auto it = byKey.find(keyOf(d));
    if (it != byKey.end())
      subtract(d, *it->second);
  }
  return delta;
}

} // namespace twk
