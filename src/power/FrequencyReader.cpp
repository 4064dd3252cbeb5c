#include "power/FrequencyReader.h"

#include "platform/Log.h"
#include "support/ParseNumber.h"
#include "support/Utf8.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace twk {

namespace {

constexpr double kWindowSeconds = 0.1;

bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Little-endian unsigned 32-bit at `offset`.
std::uint32_t le32(std::string_view bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return v;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view trimControls(std::string_view s) {
  while (!s.empty() && isControl(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && isControl(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

double lastOr0(const std::vector<double> &ladder) {
  return ladder.empty() ? 0 : ladder.back();
}

bool contains(const std::vector<std::string> &v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

void realSleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

FrequencyReader::FrequencyReader(const Registry &registry,
                                 const IOReportLoader &ioReport, Log &log,
                                 Options options)
    : ioReport_(ioReport), log_(log),
      sleep_(options.sleep ? std::move(options.sleep) : Sleep(realSleep)),
      dumpChannels_(options.dumpChannels) {
  physicalCoreTypes_ = readCoreTypes(registry);
  Ladders ladders = readLadders(registry);
  eLadderHz_ = std::move(ladders.e);
  pLadderHz_ = std::move(ladders.p);
  mLadderHz_ = std::move(ladders.m);
  gpuLadderHz_ = std::move(ladders.gpu);

  auto cluster =
      makeSubscription("CPU Stats", {"CPU Complex Performance States"},
                       "GPU Stats", "GPU Performance States");
  clusterSub_ = std::move(cluster.subscription);
  clusterChannels_ = std::move(cluster.channels);
  // The per-core channels, from one subgroup and no extra group.
  auto core = makeSubscription("CPU Stats", {"CPU Core Performance States"},
                               std::nullopt, std::nullopt);
  coreSub_ = std::move(core.subscription);
  coreChannels_ = std::move(core.channels);
}

bool FrequencyReader::dumpChannelsSetting(const char *value) {
  return value != nullptr && std::string_view(value) == "1";
}

// ---- Ladders and core types ----

FrequencyReader::Ladder
FrequencyReader::readLadder(const RegistryEntry &service,
                            std::string_view key) {
  Ladder ladder;
  const RegistryValue *value = service.property(key);
  const RegistryBytes *bytes = value != nullptr ? value->asBytes() : nullptr;
  if (bytes == nullptr)
    return ladder;
  const std::string_view data = bytes->data;
  for (std::size_t off = 0; off + 8 <= data.size(); off += 8) {
    const std::uint32_t f = le32(data, off);
    if (f != 0)
      ladder.push_back(static_cast<double>(f));
  }
  std::sort(ladder.begin(), ladder.end());
  // A table whose top is below 100 MHz as Hz is in kHz.
  if (!ladder.empty() && ladder.back() > 0 && ladder.back() < 100'000'000) {
    for (double &f : ladder)
      f *= 1000;
  }
  return ladder;
}

std::vector<std::pair<int, int>>
FrequencyReader::readAccClusters(const RegistryEntry &service) {
  std::vector<std::pair<int, int>> records;
  const RegistryValue *value = service.property("acc-clusters");
  const RegistryBytes *bytes = value != nullptr ? value->asBytes() : nullptr;
  if (bytes == nullptr)
    return records;
  const std::string_view data = bytes->data;
  for (std::size_t off = 0; off + 8 <= data.size(); off += 8)
    records.emplace_back(static_cast<unsigned char>(data[off]),
                         static_cast<unsigned char>(data[off + 1]));
  return records;
}

std::optional<RegistryEntry>
FrequencyReader::findPMGRService(const Registry &registry) {
  auto services = registry.matchingServices("AppleARMIODevice");
  if (!services)
    return std::nullopt;
  for (RegistryEntry &service : *services) {
    const RegistryValue *name = service.property("name");
    const RegistryBytes *bytes = name != nullptr ? name->asBytes() : nullptr;
    if (bytes == nullptr || !utf8::isValid(bytes->data))
      continue;
    if (trimControls(bytes->data) == "pmgr")
      return std::move(service);
  }
  return std::nullopt;
}

FrequencyReader::Ladders
FrequencyReader::readLadders(const Registry &registry) {
  Ladders out;
  const auto pmgr = findPMGRService(registry);
  if (!pmgr)
    return out;
  out.gpu = readLadder(*pmgr, "voltage-states9-sram");
  const auto clusters = readAccClusters(*pmgr);
  if (clusters.empty()) {
    out.e = readLadder(*pmgr, "voltage-states1-sram");
    out.p = readLadder(*pmgr, "voltage-states5-sram");
    return out;
  }
  for (const auto &[table, kind] : clusters) {
    const std::string key = "voltage-states" + std::to_string(table) + "-sram";
    Ladder ladder = readLadder(*pmgr, key);
    if (kind == 0 && out.e.empty())
      out.e = std::move(ladder);
    else if (kind == 2 && out.p.empty())
      out.p = std::move(ladder);
    else if (kind == 1 && !out.m)
      out.m = std::move(ladder);
  }
  return out;
}

std::vector<std::string>
FrequencyReader::readCoreTypes(const Registry &registry) {
  const auto services = registry.matchingServices("AppleARMPE");
  if (!services || services->empty())
    return {};
  std::vector<std::pair<std::uint64_t, std::string>> cores;
  for (const RegistryEntry &child : services->front().children) {
    const std::string_view name = child.name;
    if (!name.starts_with("cpu"))
      continue;
    const auto number = parseWhole<std::uint64_t>(name.substr(3));
    if (!number)
      continue;
    const RegistryValue *type = child.property("cluster-type");
    const RegistryBytes *bytes = type != nullptr ? type->asBytes() : nullptr;
    cores.emplace_back(*number, bytes != nullptr && utf8::isValid(bytes->data)
                                    ? bytes->data
                                    : std::string("?"));
  }
  std::stable_sort(
      cores.begin(), cores.end(),
      [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> types;
  types.reserve(cores.size());
  for (auto &c : cores)
    types.push_back(std::move(c.second));
  return types;
}

// ---- Subscriptions and samples ----

FrequencyReader::SubscriptionAndChannels FrequencyReader::makeSubscription(
    std::string_view group, const std::vector<std::string_view> &subGroups,
    std::optional<std::string_view> extraGroup,
    std::optional<std::string_view> extraSub) const {
  const IOReportBindings &b = ioReport_.bindings();
  if (!b.copyChannelsInGroup || !b.mergeChannels || !b.createSubscription)
    return {};
  std::optional<IOReportChannels> merged;
  for (std::string_view sub : subGroups) {
    auto channels = b.copyChannelsInGroup(group, sub);
    if (!channels)
      continue;
    if (merged)
      b.mergeChannels(*merged, *channels);
    else
      merged = std::move(*channels);
  }
  if (extraGroup && extraSub) {
    if (auto extra = b.copyChannelsInGroup(*extraGroup, *extraSub)) {
      // Extra channels alone make no subscription.
      if (!merged)
        return {};
      b.mergeChannels(*merged, *extra);
    }
  }
  if (!merged)
    return {};
  SubscriptionAndChannels out;
  out.subscription = b.createSubscription(*merged);
  out.channels = std::move(merged);
  return out;
}

std::optional<FrequencyReader::StateMap>
FrequencyReader::sampleStates(const IOReportSubscription &subscription,
                              const IOReportChannels &channels) {
  const IOReportBindings &b = ioReport_.bindings();
  if (!b.createSamples || !b.createSamplesDelta)
    return std::nullopt;
  const auto first = b.createSamples(subscription, channels);
  if (!first)
    return std::nullopt;
  if (dumpChannels_ && !didDump_) {
    didDump_ = true;
    dumpChannels(*first);
  }
  sleep_(kWindowSeconds);
  const auto second = b.createSamples(subscription, channels);
  if (!second)
    return std::nullopt;
  const auto delta = b.createSamplesDelta(*first, *second);
  if (!delta || !delta->channels)
    return std::nullopt;

  StateMap map;
  for (const IOReportChannel &channel : *delta->channels) {
    if (!b.channelGetChannelName)
      continue;
    const auto name = b.channelGetChannelName(channel);
    if (!name || !b.stateGetCount)
      continue;
    const std::int32_t count = b.stateGetCount(channel);
    if (count < 1)
      continue;
    StateList states;
    for (std::int32_t i = 0; i < count; ++i) {
      if (!b.stateGetName || !b.stateGetResidency)
        continue;
      const auto stateName = b.stateGetName(channel, i);
      if (!stateName)
        continue;
      states.emplace_back(std::string(*stateName),
                          static_cast<double>(b.stateGetResidency(channel, i)));
    }
    map.insert_or_assign(std::string(*name), std::move(states));
  }
  return map;
}

void FrequencyReader::dumpChannels(const IOReportSample &sample) {
  if (!sample.channels)
    return;
  const IOReportBindings &b = ioReport_.bindings();
  log_.out("==== IOReport channels ====");
  for (const IOReportChannel &channel : *sample.channels) {
    std::optional<std::string_view> name;
    if (b.channelGetChannelName)
      name = b.channelGetChannelName(channel);
    log_.out("  " + std::string(name ? *name : "?"));
  }
}

// ---- Weighting ----

bool FrequencyReader::isIdleLike(std::string_view n) {
  return n.starts_with("DOWN") || n.starts_with("IDLE") || n.starts_with("OFF");
}

double FrequencyReader::weighted(const StateList &states,
                                 const Ladder &ladder) {
  if (ladder.empty() || states.empty())
    return 0;
  std::size_t start = 0;
  while (start < states.size() && isIdleLike(states[start].first))
    ++start;
  if (start == states.size())
    return 0;
  double total = 0, sum = 0;
  for (std::size_t k = 0; start + k < states.size(); ++k) {
    const double r = states[start + k].second;
    if (r > 0) {
      total += r;
      sum += r * ladder[std::min(k, ladder.size() - 1)];
    }
  }
  return total > 0 ? sum / total : 0;
}

double FrequencyReader::middleFrequency(const std::vector<StateList> &clusters,
                                        const Ladder &ladder) {
  double sum = 0, total = 0;
  for (const StateList &cluster : clusters) {
    double activity = 0;
    for (const auto &[name, r] : cluster) {
      if (!isIdleLike(name))
        activity += std::max(r, 0.0);
    }
    sum += weighted(cluster, ladder) * activity;
    total += activity;
  }
  return total > 0 ? sum / total : 0;
}

// ---- Cluster frequencies ----

std::optional<FrequencyReader::ClusterSample> FrequencyReader::sampleCluster() {
  if (!ioReport_.isAvailable() || !clusterSub_ || !clusterChannels_)
    return std::nullopt;
  const auto states = sampleStates(*clusterSub_, *clusterChannels_);
  if (!states)
    return std::nullopt;
  static const StateList kNone;
  const StateList *e = &kNone, *p = &kNone, *gpu = &kNone;
  std::vector<StateList> m;
  for (const auto &[name, list] : *states) {
    const std::string_view n = name;
    if (n == "ECPU")
      e = &list;
    else if (n == "PCPU")
      p = &list;
    else if (n == "GPUPH")
      gpu = &list;
    else if (n.starts_with("MCPU") && isDigits(n.substr(4)))
      m.push_back(list);
  }
  ClusterSample c;
  c.ecpu = weighted(*e, eLadderHz_);
  c.pcpu = weighted(*p, pLadderHz_);
  c.mcpu = middleFrequency(m, mLadderHz_ ? *mLadderHz_ : pLadderHz_);
  c.gpu = weighted(*gpu, gpuLadderHz_);
  return c;
}

FrequencyReader::Result FrequencyReader::sample() {
  const bool legacy =
      contains(physicalCoreTypes_, "M") && !contains(physicalCoreTypes_, "E");
  const double eTop =
      legacy ? (mLadderHz_ ? lastOr0(*mLadderHz_) : 0) : lastOr0(eLadderHz_);
  Result r;
  if (const auto c = sampleCluster()) {
    auto cached = [](double hz, double &cache) {
      const double mhz = hz / 1'000'000;
      if (mhz > 0)
        cache = mhz;
      return cache;
    };
    r.efficiencyFreqMHz = cached(legacy ? c->mcpu : c->ecpu, eCache_);
    r.performanceFreqMHz = cached(c->pcpu, pCache_);
    r.gpuFreqMHz = cached(c->gpu, gpuCache_);
  }
  r.efficiencyMaxMHz = eTop / 1'000'000;
  r.performanceMaxMHz = lastOr0(pLadderHz_) / 1'000'000;
  r.gpuMaxMHz = lastOr0(gpuLadderHz_) / 1'000'000;
  r.perCoreFreqMHz = samplePerCore();
  return r;
}

// ---- Per-core frequencies ----

std::map<std::string, double> FrequencyReader::samplePerCore() {
  std::map<std::string, double> result;
  if (!ioReport_.isAvailable() || !coreSub_ || !coreChannels_)
    return result;
  const auto states = sampleStates(*coreSub_, *coreChannels_);
  if (!states)
    return result;

  // The map's keys are already in ascending code-point order.
  std::vector<std::string_view> eNames, pNames, mNames;
  for (const auto &entry : *states) {
    const std::string_view n = entry.first;
    if (n.starts_with("ECPU"))
      eNames.push_back(n);
    else if (n.starts_with("PCPU"))
      pNames.push_back(n);
    else if (n.starts_with("MCPU"))
      mNames.push_back(n);
  }
  auto place = [&](const std::vector<std::string_view> &names,
                   const Ladder &ladder, char letter) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto it = states->find(names[i]);
      if (it == states->end())
        continue;
      const double mhz = weighted(it->second, ladder) / 1'000'000;
      std::string key = letter + std::to_string(i);
      double value = 0;
      if (mhz > 0) {
        perCoreCache_[key] = mhz;
        value = mhz;
      } else if (const auto c = perCoreCache_.find(key);
                 c != perCoreCache_.end()) {
        value = c->second;
      }
      result[std::move(key)] = value;
    }
  };
  place(eNames, eLadderHz_, 'E');
  place(pNames, pLadderHz_, 'P');
  place(mNames, mLadderHz_ ? *mLadderHz_ : pLadderHz_, 'M');

  if (contains(physicalCoreTypes_, "M") && !contains(physicalCoreTypes_, "E"))
    return legacyCoreFrequencies(result, physicalCoreTypes_);
  return result;
}

std::map<std::string, double> FrequencyReader::legacyCoreFrequencies(
    const std::map<std::string, double> &map,
    const std::vector<std::string> &coreTypes) {
  if (coreTypes.empty())
    return {};
  std::map<std::string, int> counts;
  std::map<std::string, double> out;
  for (std::size_t j = 0; j < coreTypes.size(); ++j) {
    const std::string &t = coreTypes[j];
    if (t != "M" && t != "P")
      return map;
    const int n = counts[t]++;
    if (const auto it = map.find(t + std::to_string(n)); it != map.end())
      out["P" + std::to_string(j)] = it->second;
  }
  return out;
}

} // namespace twk
