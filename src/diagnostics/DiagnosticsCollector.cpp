#include "diagnostics/DiagnosticsCollector.h"

#include "platform/PlatformServices.h"
#include "power/SMCBridge.h"
#include "support/Hex.h"
#include "support/NumberFormat.h"
#include "support/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <thread>

namespace twk {
namespace {

constexpr std::string_view kLadderProperties[] = {
    "voltage-states1-sram", "voltage-states5-sram", "voltage-states9-sram",
    "voltage-states22-sram", "voltage-states23-sram"};
constexpr std::size_t kRecordBytes = 8;
constexpr std::size_t kLadderEntriesShown = 4;
constexpr const char *kSMCKeys[] = {"PSTR", "PDBR", "PBwo"};

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A byte-string property as text with control characters (such as the
// closing NUL) trimmed from both ends; nothing when the property is
// missing, is not a byte string or is not UTF-8.
std::optional<std::string> trimmedText(const RegistryEntry &entry,
                                       std::string_view key) {
  const RegistryValue *value = entry.property(key);
  const RegistryBytes *bytes = value ? value->asBytes() : nullptr;
  if (!bytes || !utf8::isValid(bytes->data))
    return std::nullopt;
  const std::vector<char32_t> points = utf8::decode(bytes->data);
  auto first = points.begin();
  auto last = points.end();
  while (first != last && isControl(*first))
    ++first;
  while (last != first && isControl(*(last - 1)))
    --last;
  std::string text;
  for (auto it = first; it != last; ++it)
    utf8::append(text, *it);
  return text;
}

std::uint32_t littleEndian32(std::string_view bytes) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i)
    n = (n << 8) |
        static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return n;
}

// One ladder entry: "[k] <16 hex digits> → <MHz with one decimal>MHz".
void appendLadderEntry(std::string &out, std::size_t k,
                       std::string_view record) {
  out += '[';
  out += std::to_string(k);
  out += "] ";
  hex::appendBytes(out, record);
  out += " \u2192 ";
  char buf[32];
  const double mhz = littleEndian32(record) / 1'000'000.0;
  const auto r =
      std::to_chars(buf, buf + sizeof buf, mhz, std::chars_format::fixed, 1);
  out.append(buf, r.ptr);
  out += "MHz";
}

char clusterLetter(unsigned char code) {
  switch (code) {
  case 0:
    return 'E';
  case 1:
    return 'M';
  case 2:
    return 'S';
  default:
    return '?';
  }
}

} // namespace

DiagnosticsSources
DiagnosticsSources::forPlatform(const PlatformServices &services,
                                const AppInfo &app) {
  return DiagnosticsSources{
      services.clock,    services.sysctl,    app,
      services.registry, &SMCPowerAvailable, &SMCPowerRead,
      services.ioReport};
}

DiagnosticsCollector::DiagnosticsCollector(DiagnosticsSources sources)
    : sources_(std::move(sources)) {}

std::string DiagnosticsCollector::collect(bool forceRefresh) {
  {
    std::lock_guard lock(cacheLock_);
    if (!forceRefresh && cachedResult_ &&
        sources_.clock.now() - cachedResult_->at < kCacheSeconds)
      return cachedResult_->text;
  }
  std::string text = collectFresh();
  std::lock_guard lock(cacheLock_);
  cachedResult_ = CachedResult{text, sources_.clock.now()};
  return text;
}

std::string DiagnosticsCollector::collectFresh() const {
  const auto bundle = [this](std::string_view key) {
    return sources_.app.bundleString(key).value_or("?");
  };
  std::vector<std::string> lines;
  lines.push_back("=== Tarnwick Diagnostics ===");
  lines.push_back("Date: " + isoDate(sources_.clock.now()));
  lines.push_back("App: " + bundle("CFBundleShortVersionString") + " (" +
                  bundle("CFBundleVersion") + ")");
  lines.push_back("macOS: " + sources_.app.operatingSystemVersionString());
  lines.push_back("Model: " + sysctlString("hw.model"));
  lines.push_back("Chip: " + sysctlString("machdep.cpu.brand_string"));
  lines.push_back("");
  lines.push_back("--- hw.perflevel ---");
  const auto section = [&lines](std::string heading,
                                std::vector<std::string> body) {
    lines.push_back("");
    lines.push_back(std::move(heading));
    for (auto &line : body)
      lines.push_back(std::move(line));
  };
  for (auto &line : performanceLevels())
    lines.push_back(std::move(line));
  section("--- AppleARMPE cluster-type ---", clusterTypes());
  section("--- pmgr ladders ---", pmgrInfo());
  section("--- IOReport channels ---", ioreportChannels());
  section("--- IOReport all subgroups ---", ioreportAllSubgroups());
  section("--- SMC keys ---", smcLines());

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += '\n';
    text += lines[i];
  }
  return text;
}

std::string DiagnosticsCollector::sysctlString(std::string_view name) const {
  const auto value = sources_.sysctl.string(name);
  if (!value || value->empty())
    return "?";
  // The value ends at its first NUL, as a C string does.
  return utf8::repair(std::string_view(*value).substr(0, value->find('\0')));
}

std::vector<std::string> DiagnosticsCollector::performanceLevels() const {
  const std::int64_t n = sources_.sysctl.integer("hw.nperflevels").value_or(-1);
  std::vector<std::string> lines{"nperflevels: " + std::to_string(n)};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string prefix = "hw.perflevel" + std::to_string(i);
    const std::int64_t cores =
        sources_.sysctl.integer(prefix + ".physicalcpu").value_or(-1);
    lines.push_back("perflevel" + std::to_string(i) + ": " +
                    sysctlString(prefix + ".name") + " \u00D7" +
                    std::to_string(cores));
  }
  return lines;
}

std::vector<std::string> DiagnosticsCollector::clusterTypes() const {
  const auto services = sources_.registry.matchingServices("AppleARMPE");
  if (!services)
    return {"(no AppleARMPE service)"};
  std::vector<std::string> lines;
  for (const RegistryEntry &service : *services) {
    for (const RegistryEntry &child : service.children) {
      const auto name = trimmedText(child, "name");
      if (!name || !name->starts_with("cpu"))
        continue;
      lines.push_back(*name + ": " +
                      trimmedText(child, "cluster-type").value_or("?"));
    }
  }
  if (lines.empty())
    return {"(no cpuN children)"};
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> DiagnosticsCollector::pmgrInfo() const {
  const auto services = sources_.registry.matchingServices("AppleARMIODevice");
  if (!services)
    return {"(no AppleARMIODevice)"};
  const auto pmgr = std::find_if(
      services->begin(), services->end(), [](const RegistryEntry &service) {
        return trimmedText(service, "name") == "pmgr";
      });
  if (pmgr == services->end())
    return {"(no pmgr service)"};

  std::vector<std::string> lines;
  const RegistryValue *clusters = pmgr->property("acc-clusters");
  const RegistryBytes *clusterBytes = clusters ? clusters->asBytes() : nullptr;
  if (!clusterBytes) {
    lines.push_back("acc-clusters: (absent)");
  } else {
    std::string line = "acc-clusters: ";
    const std::string &data = clusterBytes->data;
    for (std::size_t at = 0; at + kRecordBytes <= data.size();
         at += kRecordBytes) {
      if (at > 0)
        line += ", ";
      line += "domain";
      line += std::to_string(static_cast<unsigned char>(data[at]));
      line += '=';
      line += clusterLetter(static_cast<unsigned char>(data[at + 1]));
    }
    lines.push_back(std::move(line));
  }

  for (std::string_view key : kLadderProperties) {
    const RegistryValue *value = pmgr->property(key);
    const RegistryBytes *bytes = value ? value->asBytes() : nullptr;
    if (!bytes)
      continue;
    const std::string_view data = bytes->data;
    const std::size_t states = data.size() / kRecordBytes;
    std::string line(key);
    line += ": ";
    line += std::to_string(states);
    line += " states | ";
    for (std::size_t k = 0; k < std::min(states, kLadderEntriesShown); ++k) {
      if (k > 0)
        line += "  ";
      appendLadderEntry(line, k, data.substr(k * kRecordBytes, kRecordBytes));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

const IOReportBindings &DiagnosticsCollector::bindings() const {
  static const IOReportBindings kNone;
  return sources_.ioReport ? *sources_.ioReport : kNone;
}

std::vector<std::string> DiagnosticsCollector::ioreportChannels() const {
  if (sources_.sleep)
    return ChannelSurvey::channels(bindings(), sources_.sleep);
  return ChannelSurvey::channels(bindings(), [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  });
}

std::vector<std::string> DiagnosticsCollector::ioreportAllSubgroups() const {
  return ChannelSurvey::allSubgroups(bindings());
}

std::vector<std::string> DiagnosticsCollector::smcLines() const {
  const std::int32_t available =
      sources_.smcPowerAvailable ? sources_.smcPowerAvailable() : 0;
  std::vector<std::string> lines{"available: " + std::to_string(available)};
  for (const char *key : kSMCKeys) {
    const double value =
        sources_.smcPowerRead ? sources_.smcPowerRead(key) : -1.0;
    lines.push_back(std::string(key) + ": " + number::shortestDecimal(value));
  }
  return lines;
}

std::string DiagnosticsCollector::isoDate(Time t) {
  const double whole = std::floor(t.secondsSince1970);
  if (!std::isfinite(whole))
    return "?";
  const auto seconds = static_cast<std::time_t>(whole);
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts))
    return "?";
  char buf[64];
  const std::size_t n =
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buf, n);
}

} // namespace twk
