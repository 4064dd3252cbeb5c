// The machine's network interface list: one entry per address of each
// interface, the link-level entry carrying the interface's byte counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

enum class AddressFamily { link, ipv4, ipv6, other };

struct LinkStatistics {
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;
  bool operator==(const LinkStatistics &) const = default;
};

struct InterfaceEntry {
  std::string name;
  // The family of the entry's address; nothing for an entry without one.
  std::optional<AddressFamily> family;
  // The interface's counters, on link-level entries that have them.
  std::optional<LinkStatistics> statistics;
  bool operator==(const InterfaceEntry &) const = default;
};

class NetworkInterfaces {
public:
  virtual ~NetworkInterfaces() = default;
  // The entries in the platform's order; nothing when the list cannot be
  // read.
  virtual std::optional<std::vector<InterfaceEntry>> entries() const = 0;
};

} // namespace twk
