#include "app/MetricsExposition.h"

#include "support/Utf8.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace twk {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Writes families one at a time: HELP and TYPE first, then the samples.
class ExpositionWriter {
public:
  explicit ExpositionWriter(std::string &out) : out_(out) {}

  ExpositionWriter &family(std::string_view name, std::string_view type,
                           std::string_view help) {
    name_ = name;
    out_.append("# HELP ").append(name).append(" ");
    appendEscaped(help, /*quotes=*/false);
    out_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
    return *this;
  }

  ExpositionWriter &sample(double value, std::initializer_list<Label> labels) {
    startSample(labels);
    appendDouble(value);
    out_.push_back('\n');
    return *this;
  }
  ExpositionWriter &sample(double value) { return sample(value, {}); }

  ExpositionWriter &count(std::uint64_t value,
                          std::initializer_list<Label> labels = {}) {
    startSample(labels);
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
    out_.push_back('\n');
    return *this;
  }

  // A one-family gauge with one unlabelled sample.
  void gauge(std::string_view name, std::string_view help, double value) {
    family(name, "gauge", help).sample(value);
  }

private:
  void startSample(std::initializer_list<Label> labels) {
    out_.append(name_);
    if (labels.size() > 0) {
      out_.push_back('{');
      bool first = true;
      for (const auto &[key, value] : labels) {
        if (!first)
          out_.push_back(',');
        first = false;
        out_.append(key).append("=\"");
        appendLabelValue(value);
        out_.push_back('"');
      }
      out_.push_back('}');
    }
    out_.push_back(' ');
  }

  void appendLabelValue(std::string_view value) {
    std::string repaired;
    if (!utf8::isValid(value)) {
      repaired = utf8::repair(value);
      value = repaired;
    }
    appendEscaped(value, /*quotes=*/true);
  }

  // The format's escapes: backslash and line feed everywhere, the quotation
  // mark in label values.
  void appendEscaped(std::string_view text, bool quotes) {
    for (char c : text) {
      if (c == '\\')
        out_.append("\\\\");
      else if (c == '\n')
        out_.append("\\n");
      else if (quotes && c == '"')
        out_.append("\\\"");
      else
        out_.push_back(c);
    }
  }

  void appendDouble(double value) {
    if (std::isnan(value)) {
      out_.append("NaN");
    } else if (std::isinf(value)) {
      out_.append(value > 0 ? "+Inf" : "-Inf");
    } else {
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
      out_.append(buffer, end);
    }
  }

  std::string &out_;
  std::string_view name_;
};

double flag(bool b) { return b ? 1.0 : 0.0; }
double hertz(double mhz) { return mhz * 1e6; }
double joulesFromWattHours(double wh) { return wh * 3600.0; }

std::string_view kindName(CoreKind kind) {
  switch (kind) {
  case CoreKind::efficiency:
    return "efficiency";
  case CoreKind::performance:
    return "performance";
  case CoreKind::unknown:
    break;
  }
  return "unknown";
}

std::array<double, kPowerDomains.size()> domainWatts(const PowerMetrics &p) {
  return {p.cpuWatts,     p.gpuWatts,   p.aneWatts,   p.dramWatts,
          p.displayWatts, p.totalWatts, p.systemWatts};
}

void writeCPU(ExpositionWriter &w, const CPUMetrics &cpu) {
  w.gauge("twk_cpu_usage_ratio", "CPU time in use across all cores, 0 to 1.",
          cpu.totalUsage);
  w.family("twk_cpu_core_usage_ratio", "gauge",
           "CPU time in use per core, 0 to 1, with the core's kind.");
  for (std::size_t i = 0; i < cpu.perCoreUsage.size(); ++i) {
    const std::string core = std::to_string(i);
    const CoreKind kind =
        i < cpu.coreKinds.size() ? cpu.coreKinds[i] : CoreKind::unknown;
    w.sample(cpu.perCoreUsage[i], {{"core", core}, {"kind", kindName(kind)}});
  }
  w.family("twk_cpu_cluster_frequency_hertz", "gauge",
           "Current frequency of each CPU cluster.")
      .sample(hertz(cpu.efficiencyFreqMHz), {{"cluster", "efficiency"}})
      .sample(hertz(cpu.performanceFreqMHz), {{"cluster", "performance"}});
  w.family("twk_cpu_cluster_max_frequency_hertz", "gauge",
           "Highest frequency of each CPU cluster.")
      .sample(hertz(cpu.efficiencyMaxMHz), {{"cluster", "efficiency"}})
      .sample(hertz(cpu.performanceMaxMHz), {{"cluster", "performance"}});
  w.family("twk_cpu_core_frequency_hertz", "gauge",
           "Current frequency of each core.");
  for (const auto &[core, mhz] : cpu.perCoreFreqMHz)
    w.sample(hertz(mhz), {{"core", core}});
  w.gauge("twk_cpu_temperature_celsius", "CPU temperature.", cpu.temperatureC);
}

void writeMemory(ExpositionWriter &w, const MemoryMetrics &m) {
  const struct {
    std::string_view name;
    std::string_view help;
    std::uint64_t value;
  } kBytes[] = {
      {"twk_memory_total_bytes", "Physical memory.", m.totalBytes},
      {"twk_memory_used_bytes", "Memory in use.", m.usedBytes},
      {"twk_memory_app_bytes", "Memory used by applications.", m.appBytes},
      {"twk_memory_wired_bytes", "Memory that cannot be paged out.",
       m.wiredBytes},
      {"twk_memory_compressed_bytes", "Memory held compressed.",
       m.compressedBytes},
      {"twk_memory_swap_used_bytes", "Swap in use.", m.swapUsedBytes},
      {"twk_memory_swap_total_bytes", "Swap space.", m.swapTotalBytes},
  };
  for (const auto &b : kBytes)
    w.family(b.name, "gauge", b.help).count(b.value);
  w.family("twk_memory_pressure_level", "gauge",
           "Memory pressure level: 1 normal, 2 warning, 4 critical.")
      .sample(static_cast<double>(m.pressureLevel));
  w.gauge("twk_memory_pressure_ratio", "Memory pressure, 0 to 1.",
          m.pressureFraction);
}

void writeNetwork(ExpositionWriter &w, const NetworkMetrics &n,
                  const IPMetrics &ip) {
  w.family("twk_network_transmit_bytes_total", "counter",
           "Bytes sent on the counted interfaces.")
      .count(n.totalUploaded);
  w.family("twk_network_receive_bytes_total", "counter",
           "Bytes received on the counted interfaces.")
      .count(n.totalDownloaded);
  w.gauge("twk_network_transmit_bytes_per_second",
          "Send rate over the last pass.", n.uploadBytesPerSecond);
  w.gauge("twk_network_receive_bytes_per_second",
          "Receive rate over the last pass.", n.downloadBytesPerSecond);
  w.family("twk_network_identity_info", "gauge",
           "The machine's network identity; always 1.")
      .sample(1, {{"local_ipv4", ip.localIPv4},
                  {"public_ip", ip.publicIP},
                  {"region_name", ip.regionName},
                  {"utun_gateway", ip.utunGateway}});
  w.gauge("twk_network_proxy_detected",
          "1 when a proxy or tunnel was detected, else 0.",
          flag(ip.proxyDetected));
}

void writeBattery(ExpositionWriter &w, const BatteryMetrics &b) {
  w.gauge("twk_battery_present", "1 when a battery is present, else 0.",
          flag(b.isPresent));
  w.gauge("twk_battery_on_ac_power", "1 when on external power, else 0.",
          flag(b.onACPower));
  w.gauge("twk_battery_adapter_watts", "Rated power of the adapter.",
          b.adapterWatts);
  if (!b.isPresent)
    return;
  w.gauge("twk_battery_charging", "1 while charging, else 0.",
          flag(b.isCharging));
  w.gauge("twk_battery_level_ratio", "Charge level, 0 to 1.", b.level);
  w.gauge("twk_battery_health_ratio",
          "Full capacity as a fraction of the design capacity.", b.health);
  w.family("twk_battery_cycles_total", "counter", "Charge cycles.")
      .sample(static_cast<double>(b.cycleCount));
  w.gauge("twk_battery_full_capacity_joules", "Energy held when full.",
          joulesFromWattHours(b.maxCapacityWh));
  w.gauge("twk_battery_design_capacity_joules", "Design capacity.",
          joulesFromWattHours(b.designCapacityWh));
  w.gauge("twk_battery_power_watts", "Power flowing in or out of the battery.",
          b.powerWatts);
  if (b.timeRemainingMinutes >= 0)
    w.gauge("twk_battery_time_remaining_seconds",
            "Estimated time to empty or to full.",
            static_cast<double>(b.timeRemainingMinutes) * 60.0);
}

void writePower(ExpositionWriter &w, const PowerMetrics &p,
                const ExpositionCounters &counters) {
  const auto watts = domainWatts(p);
  w.family("twk_power_watts", "gauge",
           "Power drawn per domain; \"total\" and \"system\" include the "
           "others.");
  for (std::size_t i = 0; i < kPowerDomains.size(); ++i)
    w.sample(watts[i], {{"domain", kPowerDomains[i]}});
  w.family("twk_energy_joules_total", "counter",
           "Energy drawn per domain since the helper started.");
  for (std::size_t i = 0; i < kPowerDomains.size(); ++i)
    w.sample(counters.energyJoules[i], {{"domain", kPowerDomains[i]}});
}

} // namespace

std::string renderExposition(const SystemSnapshot *snapshot,
                             const ExpositionCounters &counters,
                             std::string_view version) {
  std::string out;
  out.reserve(8192);
  ExpositionWriter w(out);
  w.family("twk_helper_info", "gauge", "The helper's version; always 1.")
      .sample(1, {{"version", version}});
  w.family("twk_helper_passes_total", "counter",
           "Sampling passes published since the helper started.")
      .count(counters.passes);
  if (!snapshot)
    return out;
  const SystemSnapshot &s = *snapshot;
  w.gauge("twk_snapshot_timestamp_seconds",
          "When the pass began, in seconds since 1970.",
          s.timestamp.secondsSince1970);
  writeCPU(w, s.cpu);
  writeMemory(w, s.memory);
  writeNetwork(w, s.network, s.ip);
  w.gauge("twk_disk_read_bytes_per_second",
          "Disk read rate over the last pass.", s.disk.readBytesPerSecond);
  w.gauge("twk_disk_write_bytes_per_second",
          "Disk write rate over the last pass.", s.disk.writeBytesPerSecond);
  w.gauge("twk_gpu_utilization_ratio", "GPU utilisation, 0 to 1.",
          s.gpu.utilization);
  w.gauge("twk_gpu_frequency_hertz", "Current GPU frequency.",
          hertz(s.gpu.frequencyMHz));
  w.gauge("twk_gpu_max_frequency_hertz", "Highest GPU frequency.",
          hertz(s.gpu.maxFrequencyMHz));
  w.gauge("twk_gpu_temperature_celsius", "GPU temperature.",
          s.gpu.temperatureC);
  writeBattery(w, s.battery);
  writePower(w, s.power, counters);
  w.gauge("twk_load_index_ratio",
          "The load index: the busiest of CPU, GPU and power, 0 to 1.",
          s.load.value);
  return out;
}

MetricsExposition::MetricsExposition(double updateInterval, std::string version)
    : maxGapSeconds_(3.0 * updateInterval), version_(std::move(version)),
      text_(renderExposition(nullptr, counters_, version_)) {}

void MetricsExposition::update(const SystemSnapshot &snapshot) {
  ++counters_.passes;
  if (previous_) {
    const double elapsed = snapshot.timestamp - *previous_;
    if (elapsed > 0 && elapsed <= maxGapSeconds_) {
      const auto watts = domainWatts(snapshot.power);
      for (std::size_t i = 0; i < watts.size(); ++i)
        // Power that is not a finite positive figure adds nothing.
        if (std::isfinite(watts[i]) && watts[i] > 0)
          counters_.energyJoules[i] += watts[i] * elapsed;
    }
  }
  previous_ = snapshot.timestamp;
  std::string text = renderExposition(&snapshot, counters_, version_);
  std::lock_guard lock(lock_);
  text_ = std::move(text);
}

std::string MetricsExposition::text() const {
  std::lock_guard lock(lock_);
  return text_;
}

} // namespace twk
