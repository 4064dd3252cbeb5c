/*
 * Turns the cpufreq and DRM trees under sysfs into one CpufreqMachine. The entry point at the end
 * resolves each CPU to its policy, reads a policy when it first turns up, then derives a frequency
 * ladder per core kind and looks for a graphics card with clock levels. Cores name their policy by
 * its position in the policies vector, so that order must stay fixed. The parsers and ladder
 * helpers keep no state; sampling code uses them too, to map each frequency it reads to a ladder
 * position.
 */
#include "platform/linux/power/LinuxCpufreq.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>
#include <map>
#include <set>

namespace twk {
namespace {

// P-states come in multiples of 100 MHz; the i915 range in 50 MHz steps.
constexpr std::uint64_t kPStateStepKHz = 100'000;
constexpr std::uint64_t kIntelGPUStepMHz = 50;
// More levels than any real ladder; guards a malformed min/max pair.
constexpr std::size_t kMaxLadderLength = 1024;

std::optional<std::uint64_t> readUnsigned(const std::filesystem::path &path) {
  const auto v = readIntegerAttribute(path);
  // A negative reading counts as absent; the cast below would turn it into a huge frequency.
  if (!v || *v < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

CpufreqPolicy readPolicy(const std::filesystem::path &dir) {
  CpufreqPolicy p;
  p.dir = dir;
  if (const auto stats = readFile(dir / "stats/time_in_state", 64 * 1024)) {
    for (const auto &[khz, time] : parseTimeInState(*stats))
      p.tableKHz.push_back(khz);
    std::sort(p.tableKHz.begin(), p.tableKHz.end());
    p.tableKHz.erase(std::unique(p.tableKHz.begin(), p.tableKHz.end()),
                     p.tableKHz.end());
    // A table without one valid row counts as no stats, so the policy falls back to a
    // current-frequency file.
    p.hasStats = !p.tableKHz.empty();
  }
  if (!p.hasStats) {
    for (const char *name : {"cpuinfo_avg_freq", "scaling_cur_freq"}) {
      // Tries an actual read, so a file that exists but gives no usable number is passed over for
      // the next name.
      if (readUnsigned(dir / name)) {
        p.currentFile = dir / name;
        break;
      }
    }
  }
  p.minKHz = readUnsigned(dir / "cpuinfo_min_freq");
  p.maxKHz = readUnsigned(dir / "cpuinfo_max_freq");
  return p;
}

// The union of the kind's tables, else a ladder from its lowest minimum to
// its highest maximum.
std::vector<std::uint64_t> kindLadder(const CpufreqMachine &m, char kind) {
  // A set, since several cores may share one policy.
  std::set<std::size_t> policies;
  for (const CpufreqCore &c : m.cores)
    if (c.kind == kind)
      policies.insert(c.policy);
  std::set<std::uint64_t> table;
  std::optional<std::uint64_t> low, high;
  for (std::size_t i : policies) {
    const CpufreqPolicy &p = m.policies[i];
    table.insert(p.tableKHz.begin(), p.tableKHz.end());
    if (p.minKHz)
      low = low ? std::min(*low, *p.minKHz) : *p.minKHz;
    if (p.maxKHz)
      high = high ? std::max(*high, *p.maxKHz) : *p.maxKHz;
  }
  // One table in the kind is enough to set the ranges aside, even those of policies that have no
  // table.
  if (!table.empty())
    return {table.begin(), table.end()};
  // For example, 800000 to 1150000 kHz gives 800000, 900000, 1000000, 1100000 and 1150000.
  if (low && high && *high > 0)
    return steppedLadder(*low, *high, kPStateStepKHz);
  return {};
}

std::optional<unsigned> cardNumber(std::string_view name) {
  if (!name.starts_with("card"))
    return std::nullopt;
  // The whole rest must be a number, which drops connector entries such as "card0-DP-1".
  const auto n = parseWhole<std::uint64_t>(name.substr(4));
  if (!n || *n > 1u << 16)
    return std::nullopt;
  return static_cast<unsigned>(*n);
}

std::optional<GPUFrequencies> readGPU(const SystemRoots &roots) {
  const auto drm = roots.sysPath("class/drm");
  std::vector<std::pair<unsigned, std::string>> cards;
  for (auto &name : listDirectory(drm))
    if (const auto n = cardNumber(name))
      cards.emplace_back(*n, std::move(name));
  // Orders by number, so card2 is tried before card10 and the choice does not hang on directory
  // order.
  std::sort(cards.begin(), cards.end());
  for (const auto &[number, name] : cards) {
    GPUFrequencies g;
    g.card = drm / name;
    if (const auto sclk = readFile(g.card / "device/pp_dpm_sclk", 64 * 1024)) {
      g.ladderMHz = parseClockLevels(*sclk);
      g.source = GPUClockSource::amdgpuLevels;
    }
    if (g.ladderMHz.empty()) {
      const auto low = readUnsigned(g.card / "gt_RPn_freq_mhz");
      const auto high = readUnsigned(g.card / "gt_RP0_freq_mhz");
      if (low && high && *high > 0)
        g.ladderMHz = steppedLadder(*low, *high, kIntelGPUStepMHz);
      // Set even when the range is missing, which does no harm: a card with an empty ladder is
      // dropped below.
      g.source = GPUClockSource::intelRange;
    }
    if (!g.ladderMHz.empty())
      return g;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>>
parseTimeInStateLine(std::string_view line) {
  // Read on every sample for every policy: a tight scan of "digits blanks
  // digits", trailing blanks allowed.
  std::string_view rest = line;
  auto blanks = [&rest] {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' ||
                             rest.front() == '\r'))
      rest.remove_prefix(1);
  };
  blanks();
  const auto freq = parseLeading<std::uint64_t>(rest);
  // parseLeading has moved `rest` past the digits; a blank must follow, so "800000" alone or
  // "800000x 5" is no row.
  if (!freq || rest.empty() || !text::isBlank(rest.front()))
    return std::nullopt;
  blanks();
  const auto time = parseLeading<std::uint64_t>(rest);
  blanks();
  if (!time || !rest.empty() || *freq == 0)
    return std::nullopt;
  return std::pair{*freq, *time};
}

std::vector<std::pair<std::uint64_t, std::uint64_t>>
parseTimeInState(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
  forEachTimeInState(text, [&rows](std::uint64_t khz, std::uint64_t time) {
    rows.emplace_back(khz, time);
  });
  return rows;
}

std::vector<std::uint64_t> parseClockLevels(std::string_view listing) {
  std::vector<std::uint64_t> levels;
  while (!listing.empty()) {
    // nextLine also takes the line off `listing`, so each `continue` below still moves the loop
    // on.
    std::string_view line = text::nextLine(listing);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    // Only numbered levels; "S: 100Mhz" style sleep entries are not steps.
    if (!parseWhole<std::uint64_t>(text::trim(line.substr(0, colon))))
      continue;
    std::string_view rest = text::trim(line.substr(colon + 1));
    const auto mhz = parseLeading<std::uint64_t>(rest);
    if (!mhz || *mhz == 0)
      continue;
    // What follows the number is its unit.
    if (!rest.starts_with("Mhz") && !rest.starts_with("MHz"))
      continue;
    // The active level's trailing " *" is never looked at: "1: 1100Mhz *" gives 1100.
    levels.push_back(*mhz);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

std::vector<std::uint64_t> steppedLadder(std::uint64_t low, std::uint64_t high,
                                         std::uint64_t step) {
  std::vector<std::uint64_t> ladder;
  if (step == 0 || low > high || high == 0)
    return ladder;
  // A frequency of 0 is no operating point (the ladder records skip it, and
  // the states would then stand one step off).
  for (std::uint64_t f = low == 0 ? step : low;
       f < high && ladder.size() < kMaxLadderLength; f += step)
    ladder.push_back(f);
  // The loop stops short of `high`, so it is added exactly once, off the step grid or not: 300 to
  // 1120 by 50 ends in 1050, 1100, 1120. After a loop cut off by the length guard it still comes
  // last.
  ladder.push_back(high);
  return ladder;
}

std::size_t nearestState(const std::vector<std::uint64_t> &ladder,
                         std::uint64_t value) {
  // Needs an ascending ladder. Values outside it go to the first or last position.
  const auto it = std::lower_bound(ladder.begin(), ladder.end(), value);
  if (it == ladder.begin())
    return 0;
  if (it == ladder.end())
    return ladder.size() - 1;
  const std::size_t hi = static_cast<std::size_t>(it - ladder.begin());
  // Neither difference can wrap, as ladder[hi - 1] < value <= *it. Between 800000 and 900000,
  // 850000 ties at 50000 and takes the lower; 860000 takes the upper.
  return value - ladder[hi - 1] <= *it - value ? hi - 1 : hi;
}

std::string paddedChannelName(std::string_view prefix, int index, int largest) {
  const std::string digits = std::to_string(index);
  // Without the clamp, a `largest` of -1 (no such cores) would count its minus sign as a digit.
  const std::size_t width = std::to_string(std::max(largest, 0)).size();
  std::string name(prefix);
  if (digits.size() < width)
    name.append(width - digits.size(), '0');
  return name + digits;
}

CpufreqMachine readCpufreqMachine(const SystemRoots &roots,
                                  const std::vector<LinuxCPU> &cpus) {
  CpufreqMachine m;
  const auto base = roots.sysPath("devices/system/cpu");
  // Keyed by the resolved directory, so CPUs whose links lead to the same policy share one entry.
  std::map<std::filesystem::path, std::size_t> policyIndex;
  int eCount = 0, pCount = 0;
  for (const LinuxCPU &cpu : cpus) {
    // One kind on the machine: every core is a performance core.
    const char kind = cpu.clusterType == 'E' ? 'E' : 'P';
    // Counted before the checks below, so a skipped CPU leaves a gap and later cores keep their
    // numbers: if the second of three is skipped, the others are 0 and 2.
    const int index = kind == 'E' ? eCount++ : pCount++;
    std::error_code ec;
    const auto link = base / ("cpu" + std::to_string(cpu.number)) / "cpufreq";
    const auto dir = std::filesystem::canonical(link, ec);
    if (ec)
      continue;
    // The size is the position a new policy is about to take, so the push must follow before
    // anything else is added. For a known directory, emplace keeps the old position.
    auto [it, added] = policyIndex.emplace(dir, m.policies.size());
    if (added)
      m.policies.push_back(readPolicy(dir));
    const CpufreqPolicy &policy = m.policies[it->second];
    // Only the core is left out; its policy stays in the vector, where positions are already in
    // use.
    if (!policy.hasStats && policy.currentFile.empty())
      continue;
    m.cores.push_back(CpufreqCore{cpu.number, kind, index, it->second});
  }
  // Taken from the counts, so skipped CPUs widen the padding too; -1 when the kind is absent.
  m.largestEIndex = eCount - 1;
  m.largestPIndex = pCount - 1;
  // Reads m.cores and m.policies, so both must be complete by now.
  m.eLadderKHz = kindLadder(m, 'E');
  m.pLadderKHz = kindLadder(m, 'P');
  m.gpu = readGPU(roots);
  return m;
}

} // namespace twk
