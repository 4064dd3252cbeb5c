// The container directory shared with the companion application.
#pragma once

#include "platform/ContainerDirectory.h"
#include "platform/Environment.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace twk {

// TWK_APP_GROUP_CONTAINER when set, else $XDG_DATA_HOME/<identifier> (with
// ~/.local/share for an unset XDG_DATA_HOME). A missing directory is
// created with mode 0700. An existing one that belongs to someone other
// than the effective user is refused; one of ours that group or others may
// write is tightened to 0700. Nothing when it cannot be created, is
// refused, or the path is not a directory.
std::optional<std::filesystem::path>
appGroupContainer(std::string_view identifier, const GetEnv &getEnv);

// Where that directory is, without creating it: nothing when neither the
// variables nor the user's home directory tell.
std::optional<std::filesystem::path>
appGroupContainerPath(std::string_view identifier, const GetEnv &getEnv);

// The container found through the variables `getEnv` reads.
class LinuxContainerDirectory final : public ContainerDirectory {
public:
  explicit LinuxContainerDirectory(GetEnv getEnv)
      : getEnv_(std::move(getEnv)) {}
  std::optional<std::filesystem::path>
  locate(std::string_view identifier) const override {
    return appGroupContainerPath(identifier, getEnv_);
  }
  std::optional<std::filesystem::path>
  prepare(std::string_view identifier) const override {
    return appGroupContainer(identifier, getEnv_);
  }

private:
  GetEnv getEnv_;
};

} // namespace twk
