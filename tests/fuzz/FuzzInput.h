// What every fuzz target shares: the input as text, and a check that stops
// the run (libFuzzer keeps the input) when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#define TWK_FUZZ_CHECK(condition)                                              \
  do {                                                                         \
    if (!(condition))                                                          \
      __builtin_trap();                                                        \
  } while (0)

namespace twk::fuzz {

inline std::string_view text(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

} // namespace twk::fuzz
