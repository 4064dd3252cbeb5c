// The NVIDIA driver's management library, loaded at run time by its soname
// through the ordinary library search path, so nothing of it is needed to
// build or run the helper. Each figure comes from one call; a missing
// library, a failed start or a failed call leaves that figure absent and
// logs nothing.
#pragma once

#include "platform/GPUClients.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace twk {

struct NVMLDeviceReading {
  std::optional<double> utilizationPercent; // 0 to 100
  std::optional<double> clockMHz;           // graphics clock
  std::optional<double> maxClockMHz;        // graphics clock's maximum
  std::optional<double> powerWatts;
  std::optional<double> temperatureC; // the GPU die
};

class NVMLLibrary {
public:
  static constexpr const char *kSoname = "libnvidia-ml.so.1";

  // Loads nothing yet: the library is opened and started on first use.
  explicit NVMLLibrary(std::string library = kSoname);
  ~NVMLLibrary();
  NVMLLibrary(const NVMLLibrary &) = delete;
  NVMLLibrary &operator=(const NVMLLibrary &) = delete;

  // One reading per device, in the library's order; empty without the
  // library.
  std::vector<NVMLDeviceReading> devices() const;

  // Each process's SM utilisation ÷ 100 from the samples the driver took
  // since the previous call (the latest sample per process); a process
  // without a new sample is not listed.
  std::vector<ProcessGPUSample> processSamples() const;

  struct Functions;

private:
  // The resolved functions once the library started; null otherwise.
  const Functions *functions() const;

  std::string library_;
  mutable std::mutex mutex_;
  mutable bool tried_ = false;
  mutable void *handle_ = nullptr;
  mutable std::unique_ptr<Functions> functions_;
  // Newest sample time seen per device index, in the driver's microseconds.
  mutable std::vector<unsigned long long> lastSeen_;
};

} // namespace twk
