#include "platform/linux/network/LinuxInterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace twk {

namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs *list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

} // namespace

std::optional<std::vector<InterfaceAddress>> kernelInterfaceAddresses() {
  ifaddrs *raw = nullptr;
  if (getifaddrs(&raw) != 0)
    return std::nullopt;
  const IfaddrsList list(raw);

  std::vector<InterfaceAddress> entries;
  for (const ifaddrs *it = list.get(); it != nullptr; it = it->ifa_next) {
    InterfaceAddress entry;
    entry.name = it->ifa_name != nullptr ? it->ifa_name : "";
    if (it->ifa_addr == nullptr) {
      entry.family = InterfaceAddress::Family::none;
    } else if (it->ifa_addr->sa_family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(it->ifa_addr);
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
        entry.family = InterfaceAddress::Family::ipv4;
        entry.address = text;
      } else {
        entry.family = InterfaceAddress::Family::other;
      }
    } else {
      entry.family = InterfaceAddress::Family::other;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::vector<InterfaceAddress>>
LinuxInterfaceAddresses::interfaceAddresses() const {
  auto entries = list_();
  if (!entries)
    return std::nullopt;
  const auto names = naming_.names();
  for (InterfaceAddress &e : *entries)
    e.name = presentedName(*names, e.name);
  return entries;
}

} // namespace twk
