#include "readers/NetworkReader.h"

#include <string_view>

namespace twk {

NetworkReader::NetworkReader(const PlatformServices &platform)
    : interfaces_(platform.networkInterfaces), clock_(platform.clock) {}

NetworkReader::Counters NetworkReader::readCounters() const {
  Counters sum;
  const auto entries = interfaces_.entries();
  if (!entries)
    return sum;
  for (const InterfaceEntry &e : *entries) {
    // Each interface has one link-level entry, so each counts once; only
    // en0, en1, ... are counted, never loopback, tunnels or bridges.
    if (e.family != AddressFamily::link)
      continue;
    if (!std::string_view(e.name).starts_with("en"))
      continue;
    if (!e.statistics)
      continue;
    sum.rx += e.statistics->receivedBytes;
    sum.tx += e.statistics->sentBytes;
  }
  return sum;
}

NetworkMetrics NetworkReader::sample() {
  const Counters current = readCounters();
  const Time now = clock_.now();
  NetworkMetrics m;
  const auto [download, upload] = rates_.update({current.rx, current.tx}, now);
  m.downloadBytesPerSecond = download;
  m.uploadBytesPerSecond = upload;
  m.totalUploaded = current.tx;
  m.totalDownloaded = current.rx;
  return m;
}

} // namespace twk
