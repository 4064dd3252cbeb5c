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

std::optional<IOReportSample> subtractSamples(const IOReportSample &earlier,
                                              const IOReportSample &later) {
  if (!earlier.channels || !later.channels)
    return std::nullopt;
  using Key = std::tuple<std::string_view, std::string_view, std::string_view>;
  auto keyOf = [](const IOReportChannel &c) {
    return Key{c.group, c.subgroup,
               c.name ? std::string_view(*c.name) : std::string_view()};
  };
  std::map<Key, const IOReportChannel *> before;
  for (const IOReportChannel &c : *earlier.channels)
    before.emplace(keyOf(c), &c);

  IOReportSample delta{IOReportChannels{}};
  delta.channels->reserve(later.channels->size());
  for (const IOReportChannel &c : *later.channels) {
    IOReportChannel d = c;
    const auto it = before.find(keyOf(c));
    if (it != before.end()) {
      const IOReportChannel &e = *it->second;
      if (auto *states = std::get_if<std::vector<IOReportState>>(&d.value)) {
        const auto *old = statesOf(e);
        for (std::size_t i = 0;
             old != nullptr && i < states->size() && i < old->size(); ++i)
          (*states)[i].residency -= (*old)[i].residency;
      } else if (const auto *old = std::get_if<std::int64_t>(&e.value)) {
        std::get<std::int64_t>(d.value) -= *old;
      }
    }
    delta.channels->push_back(std::move(d));
  }
  return delta;
}

} // namespace twk
