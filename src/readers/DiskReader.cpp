#include "readers/DiskReader.h"

namespace twk {
namespace {

std::uint64_t counterIn(const RegistryDictionary &statistics,
                        std::string_view key) {
  auto it = statistics.find(key);
  if (it == statistics.end())
    return 0;
  return it->second.asUInt64().value_or(0);
}

} // namespace

DiskReader::DiskReader(const PlatformServices &platform)
    : registry_(platform.registry), clock_(platform.clock) {}

std::optional<DiskReader::Counters> DiskReader::readCounters() const {
  Counters sum;
  const auto drivers = registry_.matchingServices("IOBlockStorageDriver");
  if (!drivers)
    return std::nullopt;
  bool counted = false;
  for (const RegistryEntry &driver : *drivers) {
    const RegistryValue *value = driver.property("Statistics");
    const RegistryDictionary *statistics =
        value ? value->asDictionary() : nullptr;
    if (!statistics)
      continue;
    sum.read += counterIn(*statistics, "Bytes (Read)");
    sum.written += counterIn(*statistics, "Bytes (Write)");
    counted = true;
  }
  if (!counted)
    return std::nullopt;
  return sum;
}

DiskMetrics DiskReader::sample() {
  const std::optional<Counters> read = readCounters();
  const Counters current = read.value_or(Counters{});
  const Time now = clock_.now();
  DiskMetrics m;
  if (read)
    m.totalBytes = CumulativeBytes{current.read, current.written};
  const auto [readRate, writeRate] =
      rates_.update({current.read, current.written}, now);
  m.readBytesPerSecond = readRate;
  m.writeBytesPerSecond = writeRate;
  return m;
}

} // namespace twk
