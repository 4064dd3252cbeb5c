// The user's key-value settings store, with the read semantics the settings
// rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

class UserDefaults {
public:
  virtual ~UserDefaults() = default;
  // 0 when the key holds no number.
  virtual double doubleForKey(std::string_view key) const = 0;
  virtual std::int64_t integerForKey(std::string_view key) const = 0;
  // Nothing when the key holds no value of that type.
  virtual std::optional<std::string>
  stringForKey(std::string_view key) const = 0;
  virtual std::optional<std::vector<std::string>>
  stringArrayForKey(std::string_view key) const = 0;
  // Whether any value is stored under the key.
  virtual bool objectForKey(std::string_view key) const = 0;
  // The stored value, whatever its type, read as a bool.
  virtual bool boolForKey(std::string_view key) const = 0;
  virtual void setDouble(std::string_view key, double value) = 0;
};

} // namespace twk
