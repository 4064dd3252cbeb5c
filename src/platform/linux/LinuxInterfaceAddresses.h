// The interface address list from getifaddrs(3).
#pragma once

#include "platform/InterfaceAddresses.h"

namespace twk {

class LinuxInterfaceAddresses final : public InterfaceAddressSource {
public:
  std::optional<std::vector<InterfaceAddress>>
  interfaceAddresses() const override;
};

} // namespace twk
