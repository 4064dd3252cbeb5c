// One ranked process: the record every ranking of the process sampler is a
// list of, best first.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

struct TopProcess {
  std::int32_t pid = 0;
  std::string name;
  double value = 0; // the ranking's measure; its unit depends on the ranking
  bool operator==(const TopProcess &) const = default;
};

} // namespace twk
