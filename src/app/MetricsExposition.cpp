#include "app/MetricsExposition.h"

#include "metrics/MetricsJson.h"
#include "support/BuildValues.h"
#include "support/Utf8.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace twk {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Writes families one at a time. A family's HELP and TYPE lines are written
// with its first sample, so a family with none leaves no trace.
class ExpositionWriter {
public:
  explicit ExpositionWriter(std::string &out) : out_(out) {}

  ExpositionWriter &family(std::string_view name, std::string_view type,
                           std::string_view help) {
    name_ = name;
    type_ = type;
    help_ = help;
    headerWritten_ = false;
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
  void writeHeader() {
    out_.append("# HELP ").append(name_).append(" ");
    appendEscaped(help_, /*quotes=*/false);
    out_.append("\n# TYPE ")
        .append(name_)
        .append(" ")
        .append(type_)
        .append("\n");
    headerWritten_ = true;
  }

  void startSample(std::initializer_list<Label> labels) {
    if (!headerWritten_)
      writeHeader();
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
  std::string_view type_;
  std::string_view help_;
  bool headerWritten_ = false;
};

double flag(bool b) { return b ? 1.0 : 0.0; }
double hertz(double mhz) { return mhz * 1e6; }
double joulesFromWattHours(double wh) { return wh * 3600.0; }

CoreKind kindOf(const CPUMetrics &cpu, std::size_t i) {
  return i < cpu.coreKinds.size() ? cpu.coreKinds[i] : CoreKind::unknown;
}

// The per-core frequency keys ("E0", "P3", ...) count the cores of each
// kind in processor order; a single-kind machine counts its cores as
// performance cores. Each known frequency with its processor's position.
std::vector<std::pair<std::string, double>>
frequencyByProcessor(const CPUMetrics &cpu) {
  std::vector<std::pair<std::string, double>> out;
  std::size_t efficiency = 0;
  std::size_t performance = 0;
  const std::size_t n = std::max(cpu.perCoreUsage.size(), cpu.coreKinds.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = kindOf(cpu, i) == CoreKind::efficiency
                                ? "E" + std::to_string(efficiency++)
                                : "P" + std::to_string(performance++);
    if (const auto it = cpu.perCoreFreqMHz.find(key);
        it != cpu.perCoreFreqMHz.end())
      out.emplace_back(std::to_string(i), it->second);
  }
  return out;
}

void writeCPU(ExpositionWriter &w, const CPUMetrics &cpu) {
  w.family("twk_cpu_seconds_total", "counter",
           "Seconds each CPU spent in each mode since boot.");
  for (std::size_t i = 0; i < cpu.perCoreSeconds.size(); ++i) {
    const CPUModeSeconds &t = cpu.perCoreSeconds[i];
    const std::string n = std::to_string(i);
    const std::pair<std::string_view, double> modes[] = {
        {"user", t.user},       {"nice", t.nice},     {"system", t.system},
        {"idle", t.idle},       {"iowait", t.iowait}, {"irq", t.irq},
        {"softirq", t.softirq}, {"steal", t.steal}};
    for (const auto &[mode, seconds] : modes)
      w.sample(seconds, {{"cpu", n}, {"mode", mode}});
  }
  w.family("twk_cpu_core_info", "gauge",
           "The kind of each CPU (efficiency, performance or unknown); "
           "always 1.");
  for (std::size_t i = 0; i < cpu.perCoreUsage.size(); ++i)
    w.sample(1, {{"cpu", std::to_string(i)},
                 {"kind", coreKindName(kindOf(cpu, i))}});
  if (!cpu.perCoreUsage.empty()) {
    w.gauge("twk_cpu_pass_usage_ratio",
            "CPU time in use across all CPUs over the helper's last pass, 0 "
            "to 1.",
            cpu.totalUsage);
  }
  w.family("twk_cpu_core_pass_usage_ratio", "gauge",
           "CPU time in use per CPU over the helper's last pass, 0 to 1.");
  for (std::size_t i = 0; i < cpu.perCoreUsage.size(); ++i)
    w.sample(cpu.perCoreUsage[i], {{"cpu", std::to_string(i)}});

  // A cluster is there when its ladder or its frequency is known.
  const struct {
    std::string_view name;
    double mhz;
    double maxMHz;
  } clusters[] = {
      {"efficiency", cpu.efficiencyFreqMHz, cpu.efficiencyMaxMHz},
      {"performance", cpu.performanceFreqMHz, cpu.performanceMaxMHz}};
  w.family("twk_cpu_cluster_frequency_hertz", "gauge",
           "Current frequency of each CPU cluster.");
  for (const auto &c : clusters)
    if (c.mhz > 0 || c.maxMHz > 0)
      w.sample(hertz(c.mhz), {{"cluster", c.name}});
  w.family("twk_cpu_cluster_max_frequency_hertz", "gauge",
           "Highest frequency of each CPU cluster.");
  for (const auto &c : clusters)
    if (c.maxMHz > 0)
      w.sample(hertz(c.maxMHz), {{"cluster", c.name}});
  w.family("twk_cpu_core_frequency_hertz", "gauge",
           "Current frequency of each CPU.");
  for (const auto &[n, mhz] : frequencyByProcessor(cpu))
    w.sample(hertz(mhz), {{"cpu", n}});
  // No sensor reads exactly 0 °C on a running CPU: 0 is the missing sensor.
  if (cpu.temperatureC != 0)
    w.gauge("twk_cpu_temperature_celsius", "CPU temperature.",
            cpu.temperatureC);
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
  // A state set: one series per level, 1 for the current one. A level the
  // kernel did not give leaves the family out.
  const std::pair<std::string_view, std::int64_t> levels[] = {
      {"normal", 1}, {"warning", 2}, {"critical", 4}};
  const bool known =
      m.pressureLevel == 1 || m.pressureLevel == 2 || m.pressureLevel == 4;
  if (known) {
    w.family("twk_memory_pressure", "gauge",
             "Memory pressure level as a state set: 1 for the current "
             "level, else 0.");
    for (const auto &[name, code] : levels)
      w.sample(flag(m.pressureLevel == code), {{"level", name}});
  }
  w.gauge("twk_memory_pressure_ratio", "Memory pressure, 0 to 1.",
          m.pressureFraction);
}

void writeNetworkAndDisk(ExpositionWriter &w, const SystemSnapshot &s) {
  w.family("twk_network_transmit_bytes_total", "counter",
           "Bytes sent on the counted interfaces.")
      .count(s.network.totalUploaded);
  w.family("twk_network_receive_bytes_total", "counter",
           "Bytes received on the counted interfaces.")
      .count(s.network.totalDownloaded);
  w.gauge("twk_network_proxy_detected",
          "1 when a proxy or tunnel was detected, else 0.",
          flag(s.ip.proxyDetected));
  if (const auto &disk = s.disk.totalBytes) {
    w.family("twk_disk_read_bytes_total", "counter",
             "Bytes read from the counted disks since boot.")
        .count(disk->read);
    w.family("twk_disk_written_bytes_total", "counter",
             "Bytes written to the counted disks since boot.")
        .count(disk->written);
  }
}

void writeGPU(ExpositionWriter &w, const GPUMetrics &gpu) {
  w.gauge("twk_gpu_utilization_ratio", "GPU utilisation, 0 to 1.",
          gpu.utilization);
  if (gpu.frequencyMHz > 0 || gpu.maxFrequencyMHz > 0)
    w.gauge("twk_gpu_frequency_hertz", "Current GPU frequency.",
            hertz(gpu.frequencyMHz));
  if (gpu.maxFrequencyMHz > 0)
    w.gauge("twk_gpu_max_frequency_hertz", "Highest GPU frequency.",
            hertz(gpu.maxFrequencyMHz));
  if (gpu.temperatureC != 0)
    w.gauge("twk_gpu_temperature_celsius", "GPU temperature.",
            gpu.temperatureC);
}

void writeBattery(ExpositionWriter &w, const BatteryMetrics &b) {
  w.gauge("twk_battery_present", "1 when a battery is present, else 0.",
          flag(b.isPresent));
  if (b.adapterWatts > 0)
    w.gauge("twk_battery_adapter_watts", "Rated power of the adapter.",
            b.adapterWatts);
  // Without a battery the power source says nothing about external power.
  if (!b.isPresent)
    return;
  w.gauge("twk_battery_on_ac_power", "1 when on external power, else 0.",
          flag(b.onACPower));
  w.gauge("twk_battery_charging", "1 while charging, else 0.",
          flag(b.isCharging));
  w.gauge("twk_battery_level_ratio", "Charge level, 0 to 1.", b.level);
  if (b.health > 0)
    w.gauge("twk_battery_health_ratio",
            "Full capacity as a fraction of the design capacity.", b.health);
  w.family("twk_battery_cycles_total", "counter", "Charge cycles.")
      .sample(static_cast<double>(b.cycleCount));
  if (b.maxCapacityWh > 0)
    w.gauge("twk_battery_full_capacity_joules", "Energy held when full.",
            joulesFromWattHours(b.maxCapacityWh));
  if (b.designCapacityWh > 0)
    w.gauge("twk_battery_design_capacity_joules", "Design capacity.",
            joulesFromWattHours(b.designCapacityWh));
  w.gauge("twk_battery_power_watts", "Power flowing in or out of the battery.",
          b.powerWatts);
  if (b.timeRemainingMinutes >= 0)
    w.gauge("twk_battery_time_remaining_seconds",
            "Estimated time to empty or to full.",
            static_cast<double>(b.timeRemainingMinutes) * 60.0);
}

// The parts under one label, so that sum() adds up what was measured; the
// package total and the whole machine's figure apart.
void writePower(ExpositionWriter &w, const PowerMetrics &p) {
  static constexpr std::string_view kParts[] = {"cpu", "gpu", "ane", "dram",
                                                "display"};
  w.family("twk_power_watts", "gauge",
           "Mean power of each measured part over the last pass.");
  for (std::string_view part : kParts)
    if (const auto it = p.measured.find(std::string(part));
        it != p.measured.end())
      w.sample(it->second.watts, {{"domain", part}});
  w.family("twk_energy_joules_total", "counter",
           "Energy of each measured part since the helper started.");
  for (std::string_view part : kParts)
    if (const auto it = p.measured.find(std::string(part));
        it != p.measured.end())
      w.sample(it->second.joules, {{"domain", part}});
  const struct {
    std::string_view domain;
    std::string_view watts, wattsHelp;
    std::string_view joules, joulesHelp;
  } kTotals[] = {
      {"package", "twk_package_power_watts",
       "Mean power of the processor packages, their parts included, over "
       "the last pass.",
       "twk_package_energy_joules_total",
       "Energy of the processor packages, their parts included, since the "
       "helper started."},
      {"system", "twk_system_power_watts",
       "Mean power of the whole machine over the last pass.",
       "twk_system_energy_joules_total",
       "Energy of the whole machine since the helper started."},
  };
  for (const auto &t : kTotals) {
    const auto it = p.measured.find(std::string(t.domain));
    if (it == p.measured.end())
      continue;
    w.gauge(t.watts, t.wattsHelp, it->second.watts);
    w.family(t.joules, "counter", t.joulesHelp).sample(it->second.joules);
  }
}

void writeSelf(ExpositionWriter &w, const SelfProcessStats &p) {
  w.family("process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.")
      .sample(p.cpuSeconds);
  w.family("process_open_fds", "gauge", "Number of open file descriptors.")
      .count(p.openFds);
  if (p.maxFds)
    w.family("process_max_fds", "gauge",
             "Maximum number of open file descriptors.")
        .count(*p.maxFds);
  w.family("process_virtual_memory_bytes", "gauge",
           "Virtual memory size in bytes.")
      .count(p.virtualBytes);
  w.family("process_resident_memory_bytes", "gauge",
           "Resident memory size in bytes.")
      .count(p.residentBytes);
  w.gauge("process_start_time_seconds",
          "Start time of the process since unix epoch in seconds.",
          p.startTimeSeconds);
}

} // namespace

BuildInfo currentBuild() {
  return BuildInfo{std::string(build::version), std::string(build::revision)};
}

std::string renderExposition(const ExpositionInput &in) {
  std::string out;
  out.reserve(16384);
  ExpositionWriter w(out);
  w.family("twk_build_info", "gauge",
           "The helper's version and source revision; always 1.")
      .sample(1,
              {{"version", in.build.version}, {"revision", in.build.revision}});
  if (in.host)
    w.family("twk_uname_info", "gauge",
             "The host's name, kernel release and machine type; always 1.")
        .sample(1, {{"nodename", in.host->nodename},
                    {"release", in.host->release},
                    {"machine", in.host->machine}});
  w.family("twk_helper_passes_total", "counter",
           "Sampling passes published since the helper started.")
      .count(in.passes);
  if (in.samplerTickSeconds)
    w.gauge("twk_sampler_tick_duration_seconds",
            "How long the top-process sampler's last tick took.",
            *in.samplerTickSeconds);
  if (in.self)
    writeSelf(w, *in.self);
  if (!in.snapshot)
    return out;
  const SystemSnapshot &s = *in.snapshot;
  w.gauge("twk_pass_duration_seconds", "How long the last sampling pass took.",
          s.passSeconds);
  w.gauge("twk_snapshot_timestamp_seconds",
          "When the pass began, in seconds since 1970.",
          s.timestamp.secondsSince1970);
  writeCPU(w, s.cpu);
  writeMemory(w, s.memory);
  writeNetworkAndDisk(w, s);
  writeGPU(w, s.gpu);
  writeBattery(w, s.battery);
  writePower(w, s.power);
  w.gauge("twk_load_index_ratio",
          "The load index: the busiest of CPU, GPU and power, 0 to 1.",
          s.load.value);
  return out;
}

MetricsExposition::MetricsExposition(Sources sources)
    : sources_(std::move(sources)), text_(render(nullptr)) {}

std::string MetricsExposition::render(const SystemSnapshot *snapshot) const {
  ExpositionInput in;
  in.snapshot = snapshot;
  in.passes = passes_;
  in.build = sources_.build;
  if (sources_.self) {
    in.host = sources_.self->host();
    in.self = sources_.self->stats();
  }
  if (sources_.samplerTickSeconds)
    in.samplerTickSeconds = sources_.samplerTickSeconds();
  return renderExposition(in);
}

void MetricsExposition::update(const SystemSnapshot &snapshot) {
  ++passes_;
  std::string text = render(&snapshot);
  std::lock_guard lock(lock_);
  text_ = std::move(text);
}

std::string MetricsExposition::text() const {
  std::lock_guard lock(lock_);
  return text_;
}

} // namespace twk
