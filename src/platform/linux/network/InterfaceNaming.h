// Presents the kernel's network interfaces in the names the readers expect:
// the machine's own Ethernet and Wi-Fi interfaces as en0, en1, ... (en0
// carrying the default IPv4 route), tun and WireGuard tunnels as utun0,
// utun1, ..., xfrm and vti interfaces as ipsec0, ipsec1, .... Every other
// interface (loopback, bridges, veths, ppp links) keeps its kernel name.
// The throughput counters and the address list share one map, so both see
// the same names.
#pragma once

#include "platform/linux/SystemRoots.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

enum class InterfaceKind { physical, tunnel, ipsec, other };

struct KernelInterface {
  std::string name;
  // The kernel's interface index; nothing when sysfs does not give it.
  std::optional<std::int64_t> index;
  InterfaceKind kind = InterfaceKind::other;
};

// Kernel name -> presented name, for every interface given.
using InterfaceNameMap = std::map<std::string, std::string, std::less<>>;

// The map for `interfaces`: a name already of the form enK, utunK or ipsecK
// keeps it; the physical interfaces take en0, en1, ... with the one named by
// `defaultRoute` first and the others in index order; tunnels take utunK and
// ipsec interfaces ipsecK in index order. An alias never takes a name some
// interface already has.
InterfaceNameMap
presentedInterfaceNames(const std::vector<KernelInterface> &interfaces,
                        std::string_view defaultRoute);

// The interface of the default IPv4 route with the lowest metric in a
// /proc/net/route text (the first listed on a tie); nothing without one.
std::optional<std::string> defaultRouteInterface(std::string_view routeText);

// The presented name of `kernelName` in `names`; the kernel name itself when
// the map does not know it.
std::string_view presentedName(const InterfaceNameMap &names,
                               std::string_view kernelName);

class InterfaceNaming {
public:
  explicit InterfaceNaming(SystemRoots roots);

  // The current map, recomputed from sysfs and /proc/net/route only when the
  // set of interfaces in /sys/class/net differs from the last call's, so
  // names stay put while the set does. Safe to call from several threads.
  std::shared_ptr<const InterfaceNameMap> names() const;

private:
  std::vector<KernelInterface>
  readInterfaces(const std::vector<std::string> &names) const;

  SystemRoots roots_;
  mutable std::mutex mutex_;
  mutable std::optional<std::vector<std::string>> seen_;
  mutable std::shared_ptr<const InterfaceNameMap> names_;
};

} // namespace twk
