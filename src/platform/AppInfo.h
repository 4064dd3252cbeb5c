// What the running program knows about itself and the system it runs on:
// its bundle keys ("CFBundleShortVersionString", "CFBundleVersion") and the
// operating system's human-readable version string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace twk {

class AppInfo {
public:
  virtual ~AppInfo() = default;
  // The text value of a bundle key; nothing when the key is unknown.
  virtual std::optional<std::string>
  bundleString(std::string_view key) const = 0;
  virtual std::string operatingSystemVersionString() const = 0;
};

} // namespace twk
