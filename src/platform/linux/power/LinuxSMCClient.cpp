/*
 * Serves the controller's struct calls in-process from a single energy counter. The service's
 * open() picks the first psys zone that yields a reading, and the client then decodes the key and
 * command of each request block. Value reads go through systemWatts(), which keeps the previous
 * reading between calls, so each read ends one averaging interval and starts the next. A refused
 * key or value is reported in byte 40 of the reply while the call itself still returns true.
 */
#include "platform/linux/power/LinuxSMCClient.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace twk {

namespace {

constexpr std::uint32_t kSelector = 2;
constexpr std::uint8_t kReadKeyInfo = 9;
constexpr std::uint8_t kReadBytes = 5;
constexpr std::uint32_t kKeySystemPower = 0x50535452; // "PSTR"
constexpr std::uint32_t kTypeFloat = 0x666C7420;      // "flt "
// The controller's "key not found" and "error" result codes.
constexpr std::uint8_t kKeyNotFound = 0x84;
constexpr std::uint8_t kError = 0x01;

std::uint32_t get32(const SMCBlock &b, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

void put32(SMCBlock &b, std::size_t offset, std::uint32_t v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

} // namespace

// energy_ is declared before clock_ and so is initialised first: it must copy the clock, since
// moving it there would leave clock_ an empty one.
LinuxSMCClient::LinuxSMCClient(PowercapZone psys, MonotonicSeconds clock)
    : energy_(std::vector<PowercapZone>{std::move(psys)},
              clock ? clock : MonotonicSeconds(steadySeconds)),
      clock_(clock ? std::move(clock) : MonotonicSeconds(steadySeconds)) {}

std::optional<float> LinuxSMCClient::systemWatts() {
  const auto energy = energy_.read(0);
  if (!energy) {
    // Unreadable, or reset: the next average starts afresh.
    previous_.reset();
    return std::nullopt;
  }
  const double now = clock_();
  const auto previous = previous_;
  // Stored before the checks below, so even a read that gives no value starts the next interval.
  previous_ = std::pair{*energy, now};
  if (!previous || !(now > previous->second) || *energy < previous->first)
    return std::nullopt;
  // Microjoules to joules: a rise of 30,000,000 over 2 s is 30 J, or 15 W.
  const double joules = static_cast<double>(*energy - previous->first) / 1e6;
  return static_cast<float>(joules / (now - previous->second));
}

bool LinuxSMCClient::callStructMethod(std::uint32_t selector,
                                      const SMCBlock &input, SMCBlock &output,
                                      std::size_t &outputSize) {
  if (selector != kSelector || outputSize < kSMCBlockSize)
    return false;
  // Key and command are taken out before the output is cleared, so one block may serve as both
  // input and output.
  const std::uint32_t key = get32(input, 0);
  const std::uint8_t command = input[42];
  output.fill(0);
  put32(output, 0, key);
  outputSize = kSMCBlockSize;
  if (key != kKeySystemPower ||
      (command != kReadKeyInfo && command != kReadBytes)) {
    output[40] = kKeyNotFound;
    return true;
  }
  if (command == kReadKeyInfo) {
    put32(output, 28, 4);
    put32(output, 32, kTypeFloat);
    return true;
  }
  const auto watts = systemWatts();
  if (!watts) {
    output[40] = kError;
    return true;
  }
  // Lowest byte first: 15 W is 0x41700000 and goes out as 00 00 70 41.
  const auto bits = std::bit_cast<std::uint32_t>(*watts);
  for (int i = 0; i < 4; ++i)
    output[48 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return true;
}

LinuxSMCService::LinuxSMCService(SystemRoots roots, MonotonicSeconds clock,
                                 Zones zones)
    : roots_(std::move(roots)), clock_(std::move(clock)),
      zones_(std::move(zones)) {}

std::unique_ptr<SMCUserClient> LinuxSMCService::open() const {
  for (const PowercapZone &zone :
       zones_ ? zones_() : twk::powercapZones(roots_)) {
    if (zone.kind != PowercapZoneKind::psys)
      continue;
    // Readable now (root-only counters are not).
    if (PowercapEnergyReader({zone}).read(0))
      return std::make_unique<LinuxSMCClient>(zone, clock_);
  }
  return nullptr;
}

} // namespace twk
