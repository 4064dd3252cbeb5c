// The service registry: services found by class name, each with a name,
// typed properties (byte strings, numbers, text, booleans, dictionaries) and
// child entries. Readers take what they need from it by key.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace twk {

class RegistryValue;
using RegistryDictionary = std::map<std::string, RegistryValue, std::less<>>;

// A byte string property (distinct from text).
struct RegistryBytes {
  std::string data;
  bool operator==(const RegistryBytes &) const = default;
};

class RegistryValue {
public:
  RegistryValue() : v_(false) {}
  RegistryValue(RegistryBytes b) : v_(std::move(b)) {}
  RegistryValue(std::int64_t n) : v_(n) {}
  RegistryValue(int n) : v_(std::int64_t{n}) {}
  // Counters beyond the signed range are kept as doubles.
  RegistryValue(std::uint64_t n)
      : v_(n > static_cast<std::uint64_t>(INT64_MAX)
               ? decltype(v_)(static_cast<double>(n))
               : decltype(v_)(static_cast<std::int64_t>(n))) {}
  RegistryValue(double d) : v_(d) {}
  RegistryValue(std::string text) : v_(std::move(text)) {}
  RegistryValue(const char *text) : v_(std::string(text)) {}
  RegistryValue(bool b) : v_(b) {}
  RegistryValue(RegistryDictionary d) : v_(std::move(d)) {}

  static RegistryValue bytes(std::string data) {
    return RegistryValue(RegistryBytes{std::move(data)});
  }

  // Each accessor answers only for a value of its own kind.
  const RegistryBytes *asBytes() const {
    return std::get_if<RegistryBytes>(&v_);
  }
  const std::string *asText() const { return std::get_if<std::string>(&v_); }
  const RegistryDictionary *asDictionary() const {
    return std::get_if<RegistryDictionary>(&v_);
  }
  std::optional<bool> asBool() const;
  bool isNumber() const;
  // Any number as a double.
  std::optional<double> asDouble() const;
  // Any number as an integer; a double is truncated toward zero, and values
  // outside the 64-bit range give nothing.
  std::optional<std::int64_t> asInteger() const;
  // Any non-negative number as an unsigned 64-bit integer.
  std::optional<std::uint64_t> asUInt64() const;

  bool operator==(const RegistryValue &) const = default;

private:
  std::variant<RegistryBytes, std::int64_t, double, std::string, bool,
               RegistryDictionary>
      v_;
};

struct RegistryEntry {
  std::string name;
  RegistryDictionary properties;
  std::vector<RegistryEntry> children;

  // The property under `key`, or null when the entry has none.
  const RegistryValue *property(std::string_view key) const;
};

class Registry {
public:
  virtual ~Registry() = default;
  // The services of `className` in registry order; nothing when the lookup
  // itself fails (a class this machine does not know).
  virtual std::optional<std::vector<RegistryEntry>>
  matchingServices(std::string_view className) const = 0;
};

} // namespace twk
