#include "power/PowerReader.h"

#include "power/SMCBridge.h"

#include <cmath>
#include <set>
#include <utility>

namespace twk {

namespace {

// A controller reading that failed (-1.0) or is not a number shows as 0 W.
double nonNegative(double watts) {
  return std::isnan(watts) || watts < 0 ? 0 : watts;
}

} // namespace

PowerReader::PowerReader(const IOReportLoader &ioReport, const WallClock &clock,
                         SMCRead smcRead)
    : ioReport_(ioReport), clock_(clock),
      smcRead_(smcRead ? std::move(smcRead) : SMCRead(SMCPowerRead)) {
  createSubscription();
}

void PowerReader::createSubscription() {
  const IOReportBindings &b = ioReport_.bindings();
  if (!b.copyChannelsInGroup || !b.createSubscription)
    return;
  auto channels = b.copyChannelsInGroup("Energy Model", std::nullopt);
  if (!channels)
    return;
  channels_ = std::move(*channels);
  subscription_ = b.createSubscription(*channels_);
}

double PowerReader::millijoules(std::int64_t value,
                                std::optional<std::string_view> unit) {
  const double v = static_cast<double>(value);
  if (!unit)
    return v;
  if (unit->starts_with("nJ"))
    return v * 0.000001;
  if (unit->starts_with("uJ") || unit->starts_with("\u00b5J"))
    return v * 0.001;
  return v;
}

std::string_view PowerReader::domainOf(std::string_view name) {
  if (name.ends_with("CPU Energy"))
    return "cpu";
  if (name.ends_with("GPU Energy"))
    return "gpu";
  if (name.starts_with("ANE"))
    return "ane";
  if (name.starts_with("DRAM"))
    return "dram";
  if (name == "Package Energy")
    return "package";
  return {};
}

void PowerReader::classify(std::string_view name, double mj, EnergySums &sums) {
  const std::string_view domain = domainOf(name);
  if (domain == "cpu")
    sums.cpu += mj;
  else if (domain == "gpu")
    sums.gpu += mj;
  else if (domain == "ane")
    sums.ane += mj;
  else if (domain == "dram")
    sums.dram += mj;
  else if (domain == "package")
    sums.package += mj;
}

void PowerReader::addMeasured(PowerMetrics &m, std::string_view domain,
                              double watts, double seconds) {
  double &joules = joules_[std::string(domain)];
  joules += watts * seconds;
  m.measured[std::string(domain)] = PowerDomainReading{watts, joules};
}

PowerMetrics PowerReader::sample() {
  const IOReportBindings &b = ioReport_.bindings();
  if (!ioReport_.isAvailable() || !subscription_ || !channels_)
    return {};
  if (!b.createSamples)
    return {};
  const auto s = b.createSamples(*subscription_, *channels_);
  if (!s || !s->channels)
    return {};

  EnergySums sums;
  std::set<std::string_view> domains;
  for (const IOReportChannel &channel : *s->channels) {
    if (!b.channelGetChannelName)
      continue;
    const auto name = b.channelGetChannelName(channel);
    if (!name || !b.simpleGetIntegerValue)
      continue;
    const std::int64_t value = b.simpleGetIntegerValue(channel, 0);
    std::optional<std::string_view> unit;
    if (b.channelGetUnitLabel)
      unit = b.channelGetUnitLabel(channel);
    classify(*name, millijoules(value, unit), sums);
    if (const std::string_view domain = domainOf(*name); !domain.empty())
      domains.insert(domain);
  }

  const Time now = clock_.now();
  if (!previous_) {
    previous_ = Previous{sums, now};
    return {};
  }
  const double dt = now - previous_->time;
  const EnergySums before = previous_->sums;
  previous_ = Previous{sums, now};
  if (!(dt > 0))
    return {};

  // A counter that went backwards gives 0 W for that component.
  auto watts = [dt](double earlier, double later) {
    return earlier <= later ? (later - earlier) / 1000 / dt : 0.0;
  };
  PowerMetrics m;
  m.cpuWatts = watts(before.cpu, sums.cpu);
  m.gpuWatts = watts(before.gpu, sums.gpu);
  m.aneWatts = watts(before.ane, sums.ane);
  m.dramWatts = watts(before.dram, sums.dram);
  m.totalWatts = ((m.cpuWatts + m.gpuWatts) + m.aneWatts) + m.dramWatts;
  m.systemWatts = smcRead_("PSTR");
  m.displayWatts = smcRead_("PBwo");
  if (m.displayWatts <= 0)
    m.displayWatts = smcRead_("PDBR");
  // A domain is measured when a channel or a controller key answered; a
  // failed key reads -1.
  const bool systemRead = m.systemWatts >= 0;
  const bool displayRead = m.displayWatts >= 0;
  m.systemWatts = nonNegative(m.systemWatts);
  m.displayWatts = nonNegative(m.displayWatts);
  const std::pair<std::string_view, double> parts[] = {{"cpu", m.cpuWatts},
                                                       {"gpu", m.gpuWatts},
                                                       {"ane", m.aneWatts},
                                                       {"dram", m.dramWatts}};
  for (const auto &[domain, w] : parts)
    if (domains.contains(domain))
      addMeasured(m, domain, w, dt);
  if (domains.contains("package"))
    addMeasured(m, "package", watts(before.package, sums.package), dt);
  if (systemRead)
    addMeasured(m, "system", m.systemWatts, dt);
  if (displayRead)
    addMeasured(m, "display", m.displayWatts, dt);
  return m;
}

} // namespace twk
