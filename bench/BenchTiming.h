// What the benchmarks time with: the calling thread's CPU time and the
// median of a run's rounds.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace twk::bench {

inline double threadCPUSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) +
         static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace twk::bench
