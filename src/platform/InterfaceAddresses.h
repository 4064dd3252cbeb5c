// The machine's interface addresses, one entry per address of each
// interface, in the order the system lists them. The network identity reader
// picks the local and tunnel addresses from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace twk {

struct InterfaceAddress {
  enum class Family { none, ipv4, other };

  std::string name;
  // `none` for an entry without an address.
  Family family = Family::none;
  // The dotted quad of an IPv4 address; empty for every other family.
  std::string address;

  bool operator==(const InterfaceAddress &) const = default;
};

class InterfaceAddressSource {
public:
  virtual ~InterfaceAddressSource() = default;
  // Every entry of the list; nothing when the list cannot be had.
  virtual std::optional<std::vector<InterfaceAddress>>
  interfaceAddresses() const = 0;
};

} // namespace twk
