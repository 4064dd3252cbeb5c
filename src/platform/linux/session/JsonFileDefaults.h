// The settings store as one JSON object, optionally kept in a file. A
// missing file means nothing is stored; a damaged one (not JSON, not an
// object) reads as nothing stored and is left alone until a setter writes.
// Writes replace the file atomically and keep every other key.
#pragma once

#include "platform/Environment.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

namespace twk {

class JsonFileDefaults final : public UserDefaults {
public:
  // In memory only (nothing is written anywhere).
  JsonFileDefaults() = default;
  explicit JsonFileDefaults(nlohmann::json values);
  // Loads `path` once; setters write back to it.
  explicit JsonFileDefaults(std::filesystem::path path);

  // TWK_DEFAULTS_FILE, else $XDG_CONFIG_HOME/twkhelper/defaults.json (with
  // ~/.config for an unset XDG_CONFIG_HOME), as `getEnv` reads them.
  static std::filesystem::path defaultPath(const GetEnv &getEnv);

  double doubleForKey(std::string_view key) const override;
  std::int64_t integerForKey(std::string_view key) const override;
  std::optional<std::string> stringForKey(std::string_view key) const override;
  std::optional<std::vector<std::string>>
  stringArrayForKey(std::string_view key) const override;
  bool objectForKey(std::string_view key) const override;
  bool boolForKey(std::string_view key) const override;
  void setDouble(std::string_view key, double value) override;

  // Whether the last write reached the file.
  bool lastWriteSucceeded() const;

private:
  const nlohmann::json *find(std::string_view key) const;

  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
  std::optional<std::filesystem::path> path_;
  bool lastWriteOk_ = true;
};

} // namespace twk
