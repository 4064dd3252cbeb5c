// The interface address list from getifaddrs(3), with the interfaces in the
// names the interface naming map presents.
#pragma once

#include "platform/InterfaceAddresses.h"
#include "platform/linux/network/InterfaceNaming.h"

#include <functional>

namespace twk {

// The list under the kernel's interface names; nothing when getifaddrs
// fails.
std::optional<std::vector<InterfaceAddress>> kernelInterfaceAddresses();

class LinuxInterfaceAddresses final : public InterfaceAddressSource {
public:
  using KernelList =
      std::function<std::optional<std::vector<InterfaceAddress>>()>;

  explicit LinuxInterfaceAddresses(const InterfaceNaming &naming,
                                   KernelList list = kernelInterfaceAddresses)
      : naming_(naming), list_(std::move(list)) {}

  std::optional<std::vector<InterfaceAddress>>
  interfaceAddresses() const override;

private:
  const InterfaceNaming &naming_;
  KernelList list_;
};

} // namespace twk
