// System values looked up by name ("hw.memsize", "hw.perflevel0.name"):
// each name holds either text or an integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

class Sysctl {
public:
  virtual ~Sysctl() = default;
  // The text value of `name`; nothing when the name is unknown here or does
  // not hold text.
  virtual std::optional<std::string> string(std::string_view name) const = 0;
  // The integer value of `name`; nothing when the name is unknown here or
  // does not hold an integer.
  virtual std::optional<std::int64_t> integer(std::string_view name) const = 0;
};

} // namespace twk
