// The registry on Linux: each service class the helper asks for is built
// from sysfs by a provider of its own; a class without a provider is a
// failed lookup, as on a machine that has no such services.
#pragma once

#include "platform/Registry.h"
#include "platform/linux/SystemRoots.h"

#include <functional>
#include <map>

namespace twk {

class LinuxRegistry final : public Registry {
public:
  using Provider =
      std::function<std::vector<RegistryEntry>(const SystemRoots &roots)>;

  explicit LinuxRegistry(SystemRoots roots);

  std::optional<std::vector<RegistryEntry>>
  matchingServices(std::string_view className) const override;

  // Adds or replaces the provider of one service class.
  void setProvider(std::string className, Provider provider);

private:
  SystemRoots roots_;
  std::map<std::string, Provider, std::less<>> providers_;
};

} // namespace twk
