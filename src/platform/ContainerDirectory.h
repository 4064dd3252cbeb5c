// The container directory shared with the companion application, which
// holds the access token.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace twk {

class ContainerDirectory {
public:
  virtual ~ContainerDirectory() = default;
  // Where the container named `identifier` is, without creating it:
  // nothing when that cannot be told.
  virtual std::optional<std::filesystem::path>
  locate(std::string_view identifier) const = 0;
  // The container made ready for private files (created when missing,
  // repaired when others could write to it): nothing when it cannot be
  // made safe to use.
  virtual std::optional<std::filesystem::path>
  prepare(std::string_view identifier) const = 0;
};

} // namespace twk
