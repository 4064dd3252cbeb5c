#include "platform/Registry.h"

#include <cmath>

namespace twk {

std::optional<bool> RegistryValue::asBool() const {
  if (auto *b = std::get_if<bool>(&v_))
    return *b;
  return std::nullopt;
}

bool RegistryValue::isNumber() const {
  return std::holds_alternative<std::int64_t>(v_) ||
         std::holds_alternative<double>(v_);
}

std::optional<double> RegistryValue::asDouble() const {
  if (auto *i = std::get_if<std::int64_t>(&v_))
    return static_cast<double>(*i);
  if (auto *d = std::get_if<double>(&v_))
    return *d;
  return std::nullopt;
}

std::optional<std::int64_t> RegistryValue::asInteger() const {
  if (auto *i = std::get_if<std::int64_t>(&v_))
    return *i;
  if (auto *d = std::get_if<double>(&v_)) {
    if (!std::isfinite(*d) || *d >= 0x1p63 || *d < -0x1p63)
      return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> RegistryValue::asUInt64() const {
  if (auto *i = std::get_if<std::int64_t>(&v_))
    return *i < 0
               ? std::nullopt
               : std::optional<std::uint64_t>(static_cast<std::uint64_t>(*i));
  if (auto *d = std::get_if<double>(&v_)) {
    if (!std::isfinite(*d) || *d < 0 || *d >= 0x1p64)
      return std::nullopt;
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;
}

const RegistryValue *RegistryEntry::property(std::string_view key) const {
  auto it = properties.find(key);
  return it == properties.end() ? nullptr : &it->second;
}

} // namespace twk
