// A stand-in for the NVIDIA management library, built as a shared object
// the tests load by path. Its figures come from a text file named by
// twkFakeNvmlLoad, one setting a line:
//   devices N | utilization D P | clock D MHz | maxclock D MHz |
//   power D mW | temperature D C | process D PID TIMESTAMP SM |
//   fail FUNCTION
// and it counts the calls made to it.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// nvmlDeviceGetProcessUtilization copies an array of these across the C boundary, so the order and
// types of the fields have to match the caller's own declaration.
struct Sample {
  unsigned pid;
  unsigned long long timeStamp;
  unsigned smUtil, memUtil, encUtil, decUtil;
};

struct Device {
  // Keyed by the first word of a settings line, such as "clock" or "power".
  std::map<std::string, unsigned> values;
  std::vector<Sample> samples;
};

// Guards the loaded settings and the call count. It is not recursive, so an exported function that
// goes through value() must not hold it already.
std::mutex mutex;
unsigned deviceCount = 0;
std::vector<Device> devices;
std::set<std::string> failing;
unsigned calls = 0;

constexpr int kSuccess = 0;
constexpr int kInvalidArgument = 2;
constexpr int kNotFound = 6;
constexpr int kInsufficientSize = 7;
constexpr int kUnknown = 999;

// A handle is the device index plus one, which keeps null from naming a device. With two devices,
// handle 1 is devices[0] and handle 3 gives null. The caller must hold the mutex.
Device *device(void *handle) {
  const auto i = reinterpret_cast<std::uintptr_t>(handle);
  if (i == 0 || i > devices.size())
    return nullptr;
  return &devices[i - 1];
}

// Shared body of the getters that return one number. The call is counted before the checks, so
// failures count as well. A scripted failure, a bad handle or a null out gives kUnknown; a setting
// that was not loaded gives kNotFound and leaves out untouched.
int value(const char *function, void *handle, const char *key, unsigned *out) {
  std::lock_guard lock(mutex);
  ++calls;
  Device *d = device(handle);
  if (failing.count(function) || !d || !out)
    return kUnknown;
  const auto it = d->values.find(key);
  if (it == d->values.end())
    return kNotFound;
  *out = it->second;
  return kSuccess;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int twkFakeNvmlLoad(const char *path) {
  std::lock_guard lock(mutex);
  // State is cleared before the file is opened, so a load that returns -1 leaves no devices
  // behind.
  deviceCount = 0;
  devices.clear();
  failing.clear();
  calls = 0;
  std::ifstream in(path);
  if (!in)
    return -1;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "devices") {
      fields >> deviceCount;
      // The devices line has to come before the lines that name a device, since those are dropped
      // while their index is out of range.
      devices.resize(deviceCount);
    } else if (key == "fail") {
      std::string function;
      fields >> function;
      failing.insert(function);
    } else if (key == "process") {
      unsigned d = 0;
      // Zeroed because a line fills only part of it: "process 0 42 1000 30" gives device 0 a
      // sample with pid 42, timestamp 1000 and smUtil 30, and the other figures stay 0.
      Sample s{};
      fields >> d >> s.pid >> s.timeStamp >> s.smUtil;
      if (d < devices.size())
        devices[d].samples.push_back(s);
    } else {
      // Any other first word becomes the name of a value: "power 1 45000" stores 45000 under
      // "power" for device 1.
      unsigned d = 0, v = 0;
      fields >> d >> v;
      if (d < devices.size())
        devices[d].values[key] = v;
    }
  }
  return 0;
}

__attribute__((visibility("default"))) unsigned twkFakeNvmlCalls() {
  std::lock_guard lock(mutex);
  return calls;
}

__attribute__((visibility("default"))) int nvmlInit_v2() {
  std::lock_guard lock(mutex);
  ++calls;
  return failing.count("nvmlInit_v2") ? kUnknown : kSuccess;
}

// Not counted as a call, and the loaded settings stay, so a later init finds the same devices.
__attribute__((visibility("default"))) int nvmlShutdown() { return kSuccess; }

__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned *n) {
  std::lock_guard lock(mutex);
  ++calls;
  if (failing.count("nvmlDeviceGetCount_v2") || !n)
    return kUnknown;
  *n = deviceCount;
  return kSuccess;
}

__attribute__((visibility("default"))) int
nvmlDeviceGetHandleByIndex_v2(unsigned i, void **handle) {
  std::lock_guard lock(mutex);
  ++calls;
  // With two devices, index 2 is refused, while index 1 yields handle 2, which device() maps back
  // to devices[1].
  if (i >= devices.size() || !handle)
    return kInvalidArgument;
  *handle = reinterpret_cast<void *>(static_cast<std::uintptr_t>(i) + 1);
  return kSuccess;
}

__attribute__((visibility("default"))) int
nvmlDeviceGetUtilizationRates(void *handle, unsigned *rates) {
  // {gpu, memory}
  unsigned gpu = 0;
  // Read into a local so that rates is written only after the lookup succeeds.
  const int r =
      value("nvmlDeviceGetUtilizationRates", handle, "utilization", &gpu);
  if (r == kSuccess && rates) {
    rates[0] = gpu;
    rates[1] = 0;
  }
  return r;
}

__attribute__((visibility("default"))) int
nvmlDeviceGetClockInfo(void *handle, int type, unsigned *mhz) {
  // Only type 0 is served. Other types return without reaching value(), so they are not counted as
  // calls.
  return type == 0 ? value("nvmlDeviceGetClockInfo", handle, "clock", mhz)
                   : kInvalidArgument;
}

__attribute__((visibility("default"))) int
nvmlDeviceGetMaxClockInfo(void *handle, int type, unsigned *mhz) {
  return type == 0 ? value("nvmlDeviceGetMaxClockInfo", handle, "maxclock", mhz)
                   : kInvalidArgument;
}

__attribute__((visibility("default"))) int
nvmlDeviceGetPowerUsage(void *handle, unsigned *mw) {
  return value("nvmlDeviceGetPowerUsage", handle, "power", mw);
}

__attribute__((visibility("default"))) int
nvmlDeviceGetTemperature(void *handle, int sensor, unsigned *c) {
  return sensor == 0
             ? value("nvmlDeviceGetTemperature", handle, "temperature", c)
             : kInvalidArgument;
}

// Supports asking for the size first: a null out or too small a count stores the number needed in
// count, copies nothing and returns kInsufficientSize. A call with enough room gets the samples,
// and count becomes the number written.
__attribute__((visibility("default"))) int
nvmlDeviceGetProcessUtilization(void *handle, Sample *out, unsigned *count,
                                unsigned long long lastSeen) {
  std::lock_guard lock(mutex);
  ++calls;
  Device *d = device(handle);
  if (failing.count("nvmlDeviceGetProcessUtilization") || !d || !count)
    return kUnknown;
  std::vector<Sample> newer;
  // Strictly newer: with samples at 100 and 200 and lastSeen at 100, only the second is returned,
  // so passing back the latest timestamp does not repeat its sample.
  for (const Sample &s : d->samples)
    if (s.timeStamp > lastSeen)
      newer.push_back(s);
  // Tested before the buffer, so with nothing new even a size query gets kNotFound and count keeps
  // its value.
  if (newer.empty())
    return kNotFound;
  if (!out || *count < newer.size()) {
    *count = static_cast<unsigned>(newer.size());
    return kInsufficientSize;
  }
  std::copy(newer.begin(), newer.end(), out);
  *count = static_cast<unsigned>(newer.size());
  return kSuccess;
}

} // extern "C"
