#include "power/PowerReader.h"

#include "power/SMCBridge.h"

#include <cmath>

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

void PowerReader::classify(std::string_view name, double mj, EnergySums &sums) {
  if (name.ends_with("CPU Energy"))
    sums.cpu += mj;
  else if (name.ends_with("GPU Energy"))
    sums.gpu += mj;
  else if (name.starts_with("ANE"))
    sums.ane += mj;
  else if (name.starts_with("DRAM"))
    sums.dram += mj;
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
  m.systemWatts = nonNegative(m.systemWatts);
  m.displayWatts = nonNegative(m.displayWatts);
  return m;
}

} // namespace twk
