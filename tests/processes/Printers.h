// Readable gtest output for the sampler's records.
#pragma once

#include "processes/ProcessListing.h"
#include "processes/TopProcess.h"

#include <ostream>

namespace twk {

inline void PrintTo(const TopProcess &p, std::ostream *os) {
  *os << "{" << p.pid << ", \"" << p.name << "\", " << p.value << "}";
}

inline void PrintTo(const PSRow &r, std::ostream *os) {
  *os << "{" << r.pid << ", \"" << r.name << "\", " << r.cpu << ", "
      << r.rssBytes << "}";
}

} // namespace twk
