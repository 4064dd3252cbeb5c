#include "platform/linux/power/LinuxIOReport.h"

#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/files/FileReader.h"
#include "platform/linux/files/HeldFile.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <chrono>
#include <map>
#include <tuple>

namespace twk {

namespace {

constexpr std::string_view kCPUStats = "CPU Stats";
constexpr std::string_view kComplexStates = "CPU Complex Performance States";
constexpr std::string_view kCoreStates = "CPU Core Performance States";
constexpr std::string_view kGPUStats = "GPU Stats";
constexpr std::string_view kGPUStates = "GPU Performance States";
constexpr std::string_view kEnergyModel = "Energy Model";
// time_in_state counts 10 ms units; residencies are kept in microseconds.
constexpr std::int64_t kMicrosPerStatsUnit = 10'000;
constexpr std::size_t kStatsCap = 64 * 1024;
// time_in_state moves in 10 ms steps; a reading 1 ms old is still current.
constexpr double kReuseSeconds = 0.001;

enum class SourceKind { core, cluster, gpu, energy };

struct Source {
  SourceKind kind = SourceKind::core;
  // The core's position in CpufreqMachine::cores, the cluster's kind
  // character, or the zone's position among the powercap zones.
  std::size_t index = 0;
};

// Residencies kept by the provider for a policy (or the GPU) that only
// reports its current frequency.
struct Accumulator {
  std::vector<std::int64_t> residency;
  std::optional<double> lastSeconds;

  void add(std::size_t state, double now) {
    if (lastSeconds && now > *lastSeconds && state < residency.size())
      residency[state] +=
          static_cast<std::int64_t>((now - *lastSeconds) * 1'000'000);
    lastSeconds = now;
  }
};

IOReportChannel stateChannel(std::string_view group, std::string_view subgroup,
                             std::string name, std::size_t states) {
  IOReportChannel c;
  c.group = std::string(group);
  c.subgroup = std::string(subgroup);
  c.name = std::move(name);
  c.unit = "us";
  std::vector<IOReportState> list(states);
  for (std::size_t i = 0; i < states; ++i)
    list[i].name = "V" + std::to_string(i);
  c.value = std::move(list);
  return c;
}

// Views into the channel named.
using ChannelKey =
    std::tuple<std::string_view, std::string_view, std::string_view>;

ChannelKey keyOf(const IOReportChannel &c) {
  return {c.group, c.subgroup,
          c.name ? std::string_view(*c.name) : std::string_view()};
}

} // namespace

struct LinuxIOReport::Machine {
  CpufreqMachine cpufreq;
  IOReportChannels channels;
  std::vector<Source> sources;
  std::map<ChannelKey, std::vector<std::size_t>> byKey;
  std::unique_ptr<PowercapEnergyReader> energy;
  std::vector<std::int64_t> lastEnergy;
  std::vector<Accumulator> policyAccumulators;
  Accumulator gpuAccumulator;
  // Each policy's residency or current-frequency file, and the GPU's
  // current level, kept open between samples.
  std::vector<HeldFile> policyFiles;
  std::optional<HeldFile> gpuFile;
  std::string buffer;
  // Each policy's residencies as last read, and when. A reading younger
  // than kReuseSeconds is served again: a sample right after another (the
  // cluster window's last and the core window's first) then costs no read.
  std::vector<std::vector<std::int64_t>> policyResidency;
  std::vector<std::optional<double>> policyReadAt;
  // Per sample: how often each channel's key was asked, by the key's first
  // channel.
  std::vector<std::size_t> asked;

  const std::vector<std::uint64_t> &ladder(char kind) const {
    return kind == 'E' ? cpufreq.eLadderKHz : cpufreq.pLadderKHz;
  }

  void add(IOReportChannel c, Source s) {
    channels.push_back(std::move(c));
    sources.push_back(s);
  }
  // Once every channel is in place (the keys view their strings).
  void index() {
    for (std::size_t i = 0; i < channels.size(); ++i)
      byKey[keyOf(channels[i])].push_back(i);
    asked.assign(channels.size(), 0);
  }
};

LinuxIOReport::LinuxIOReport(SystemRoots roots, MonotonicSeconds clock)
    : roots_(std::move(roots)),
      clock_(clock ? std::move(clock) : MonotonicSeconds(steadySeconds)) {
  useValueAccessors(bindings_);
  bindings_.copyChannelsInGroup = [this](std::string_view group,
                                         std::optional<std::string_view> sub) {
    return copyChannelsInGroup(group, sub);
  };
  bindings_.createSubscription =
      [](IOReportChannels &) -> std::optional<IOReportSubscription> {
    // Samples read the channels they are given; the handle names nothing.
    return IOReportSubscription{1};
  };
  bindings_.createSamples = [this](const IOReportSubscription &,
                                   const IOReportChannels &channels) {
    return createSamples(channels);
  };
}

LinuxIOReport::~LinuxIOReport() = default;

const LinuxIOReport::Machine &LinuxIOReport::machine() const {
  std::call_once(once_, [this] {
    auto m = std::make_unique<Machine>();
    m->cpufreq = readCpufreqMachine(roots_, readCPUTopology(roots_));
    const CpufreqMachine &f = m->cpufreq;
    m->policyAccumulators.resize(f.policies.size());
    m->policyResidency.resize(f.policies.size());
    m->policyReadAt.resize(f.policies.size());
    for (const CpufreqPolicy &p : f.policies)
      m->policyFiles.emplace_back(p.hasStats ? p.dir / "stats/time_in_state"
                                             : p.currentFile);

    // Cluster channels, then per-core channels, efficiency kind first.
    for (char kind : {'E', 'P'}) {
      const std::size_t states = m->ladder(kind).size();
      bool any = false;
      for (const CpufreqCore &c : f.cores)
        any = any || c.kind == kind;
      if (any && states > 0)
        m->add(stateChannel(kCPUStats, kComplexStates,
                            kind == 'E' ? "ECPU" : "PCPU", states),
               Source{SourceKind::cluster, static_cast<std::size_t>(kind)});
    }
    for (char kind : {'E', 'P'}) {
      const std::size_t states = m->ladder(kind).size();
      for (std::size_t i = 0; i < f.cores.size(); ++i) {
        const CpufreqCore &c = f.cores[i];
        if (c.kind != kind || states == 0)
          continue;
        m->add(stateChannel(kCPUStats, kCoreStates,
                            paddedChannelName(kind == 'E' ? "ECPU" : "PCPU",
                                              c.indexInKind,
                                              kind == 'E' ? f.largestEIndex
                                                          : f.largestPIndex),
                            states),
               Source{SourceKind::core, i});
      }
    }
    for (std::size_t p = 0; p < f.policies.size(); ++p) {
      // Accumulated policies use the ladder of the kind of their cores.
      for (const CpufreqCore &c : f.cores)
        if (c.policy == p)
          m->policyAccumulators[p].residency.assign(m->ladder(c.kind).size(),
                                                    0);
    }
    if (f.gpu) {
      m->add(
          stateChannel(kGPUStats, kGPUStates, "GPUPH", f.gpu->ladderMHz.size()),
          Source{SourceKind::gpu, 0});
      m->gpuAccumulator.residency.assign(f.gpu->ladderMHz.size(), 0);
      m->gpuFile.emplace(f.gpu->source == GPUClockSource::amdgpuLevels
                             ? f.gpu->card / "device/pp_dpm_sclk"
                             : f.gpu->card / "gt_act_freq_mhz");
    }

    // Energy: the core zones as the CPU (the packages when there is no core
    // zone), uncore as the GPU, dram; beside core zones the packages are
    // their total, a channel of its own. A zone whose counter cannot be read
    // (root-only on recent kernels) is left out.
    m->energy = std::make_unique<PowercapEnergyReader>(roots_, clock_);
    const auto &zones = m->energy->zones();
    m->lastEnergy.assign(zones.size(), 0);
    bool hasCore = false;
    for (const PowercapZone &z : zones)
      hasCore = hasCore || z.kind == PowercapZoneKind::core;
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const PowercapZoneKind kind = zones[i].kind;
      const char *name = nullptr;
      if (kind == PowercapZoneKind::core ||
          (!hasCore && kind == PowercapZoneKind::package))
        name = "CPU Energy";
      else if (kind == PowercapZoneKind::uncore)
        name = "GPU Energy";
      else if (kind == PowercapZoneKind::dram)
        name = "DRAM";
      else if (kind == PowercapZoneKind::package)
        name = "Package Energy";
      if (name == nullptr)
        continue;
      const auto value = m->energy->read(i);
      if (!value)
        continue;
      m->lastEnergy[i] = static_cast<std::int64_t>(*value);
      IOReportChannel c;
      c.group = std::string(kEnergyModel);
      c.name = name;
      c.unit = "uJ";
      c.value = std::int64_t{0};
      m->add(std::move(c), Source{SourceKind::energy, i});
    }
    m->index();
    machine_ = std::move(m);
  });
  return *machine_;
}

const std::vector<PowercapZone> &LinuxIOReport::powercapZones() const {
  return machine().energy->zones();
}

std::optional<IOReportChannels> LinuxIOReport::copyChannelsInGroup(
    std::string_view group, std::optional<std::string_view> subgroup) const {
  const Machine &m = machine();
  IOReportChannels out;
  for (const IOReportChannel &c : m.channels)
    if (c.group == group && (!subgroup || c.subgroup == *subgroup))
      out.push_back(c);
  // A group with no channels does not exist.
  if (out.empty())
    return std::nullopt;
  return out;
}

std::optional<IOReportSample>
LinuxIOReport::createSamples(const IOReportChannels &channels) const {
  // The machine is read before the lock: its one-time setup is not
  // sampling state.
  Machine &m = const_cast<Machine &>(machine());
  std::lock_guard lock(mutex_);
  const CpufreqMachine &f = m.cpufreq;
  const double now = clock_();

  // One policy's cumulative residencies on the ladder of `kind`.
  auto policyStates = [&](std::size_t p,
                          char kind) -> const std::vector<std::int64_t> & {
    std::vector<std::int64_t> &out = m.policyResidency[p];
    if (m.policyReadAt[p] && now - *m.policyReadAt[p] < kReuseSeconds)
      return out;
    m.policyReadAt[p] = now;
    const CpufreqPolicy &policy = f.policies[p];
    const auto &ladder = m.ladder(kind);
    if (policy.hasStats) {
      // A failed read keeps the last counters: zeros would make the next
      // window's delta the whole time since boot.
      if (!ladder.empty() && m.policyFiles[p].read(m.buffer, kStatsCap)) {
        out.assign(ladder.size(), 0);
        forEachTimeInState(
            m.buffer, [&](std::uint64_t khz, std::uint64_t time) {
              out[nearestState(ladder, khz)] +=
                  static_cast<std::int64_t>(time) * kMicrosPerStatsUnit;
            });
      }
      if (out.size() != ladder.size())
        out.assign(ladder.size(), 0);
      return out;
    }
    Accumulator &acc = m.policyAccumulators[p];
    if (m.policyFiles[p].read(m.buffer, 256)) {
      if (const auto khz = parseWhole<std::uint64_t>(text::trim(m.buffer));
          khz && !ladder.empty())
        acc.add(nearestState(ladder, *khz), now);
    }
    out = acc.residency;
    return out;
  };

  auto gpuStates = [&]() -> std::vector<std::int64_t> {
    const GPUFrequencies &g = *f.gpu;
    std::optional<std::int64_t> mhz;
    if (m.gpuFile->read(m.buffer, kStatsCap))
      mhz = g.source == GPUClockSource::amdgpuLevels
                ? activeClockMHz(m.buffer)
                : parseWhole<std::int64_t>(text::trim(m.buffer));
    if (mhz && *mhz >= 0)
      m.gpuAccumulator.add(
          nearestState(g.ladderMHz, static_cast<std::uint64_t>(*mhz)), now);
    return m.gpuAccumulator.residency;
  };

  IOReportSample sample{IOReportChannels{}};
  sample.channels->reserve(channels.size());
  std::fill(m.asked.begin(), m.asked.end(), 0);
  for (const IOReportChannel &wanted : channels) {
    const auto it = m.byKey.find(keyOf(wanted));
    if (it == m.byKey.end())
      continue;
    // Channels of the same name (one per package) are told apart by order.
    const std::size_t occurrence = m.asked[it->second.front()]++;
    if (occurrence >= it->second.size())
      continue;
    const std::size_t index = it->second[occurrence];
    const Source &source = m.sources[index];
    IOReportChannel out = m.channels[index];

    if (source.kind == SourceKind::energy) {
      if (const auto v = m.energy->read(source.index))
        m.lastEnergy[source.index] = static_cast<std::int64_t>(*v);
      out.value = m.lastEnergy[source.index];
    } else {
      std::vector<std::int64_t> residency;
      if (source.kind == SourceKind::core) {
        const CpufreqCore &c = f.cores[source.index];
        residency = policyStates(c.policy, c.kind);
      } else if (source.kind == SourceKind::cluster) {
        const char kind = static_cast<char>(source.index);
        residency.assign(m.ladder(kind).size(), 0);
        for (const CpufreqCore &c : f.cores) {
          if (c.kind != kind)
            continue;
          const auto &states = policyStates(c.policy, c.kind);
          for (std::size_t i = 0; i < states.size() && i < residency.size();
               ++i)
            residency[i] += states[i];
        }
      } else {
        residency = gpuStates();
      }
      auto &states = std::get<std::vector<IOReportState>>(out.value);
      for (std::size_t i = 0; i < states.size() && i < residency.size(); ++i)
        states[i].residency = residency[i];
    }
    sample.channels->push_back(std::move(out));
  }
  return sample;
}

std::string ladderRecords(const std::vector<std::uint64_t> &ladderKHz) {
  std::string bytes;
  bytes.reserve(ladderKHz.size() * 8);
  for (std::uint64_t khz : ladderKHz) {
    const auto v = static_cast<std::uint32_t>(khz);
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    bytes.append(4, '\0');
  }
  return bytes;
}

std::vector<RegistryEntry> LinuxIOReport::pmgrServices() const {
  const CpufreqMachine &f = machine().cpufreq;
  const bool hasE = !f.eLadderKHz.empty();
  const bool hasP = !f.pLadderKHz.empty();
  const bool hasGPU = f.gpu.has_value();
  if (!hasE && !hasP && !hasGPU)
    return {};
  RegistryEntry pmgr;
  pmgr.name = "pmgr";
  pmgr.properties.emplace("name",
                          RegistryValue::bytes(std::string("pmgr\0", 5)));
  std::string clusters;
  auto record = [&clusters](char table, char kind) {
    clusters.push_back(table);
    clusters.push_back(kind);
    clusters.append(6, '\0');
  };
  if (hasE) {
    pmgr.properties.emplace("voltage-states1-sram",
                            RegistryValue::bytes(ladderRecords(f.eLadderKHz)));
    record(1, 0);
  }
  if (hasP) {
    pmgr.properties.emplace("voltage-states5-sram",
                            RegistryValue::bytes(ladderRecords(f.pLadderKHz)));
    record(5, 2);
  }
  if (hasGPU) {
    std::vector<std::uint64_t> khz;
    for (std::uint64_t mhz : f.gpu->ladderMHz)
      khz.push_back(mhz * 1000);
    pmgr.properties.emplace("voltage-states9-sram",
                            RegistryValue::bytes(ladderRecords(khz)));
  }
  pmgr.properties.emplace("acc-clusters", RegistryValue::bytes(clusters));
  return {std::move(pmgr)};
}

} // namespace twk
