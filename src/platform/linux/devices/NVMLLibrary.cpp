#include "platform/linux/devices/NVMLLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>

namespace twk {
namespace {

// The library's C interface, as far as it is used here.
using Return = int;
constexpr Return kSuccess = 0;
constexpr Return kInsufficientSize = 7;
constexpr Return kNotFound = 6;
using Device = void *;
constexpr int kClockGraphics = 0;
constexpr int kTemperatureGPU = 0;
// Cap on samples asked for per device and call.
constexpr unsigned kSampleCap = 4096;

struct Utilization {
  unsigned gpu;
  unsigned memory;
};

struct ProcessUtilizationSample {
  unsigned pid;
  unsigned long long timeStamp;
  unsigned smUtil;
  unsigned memUtil;
  unsigned encUtil;
  unsigned decUtil;
};

} // namespace

struct NVMLLibrary::Functions {
  Return (*init)();
  Return (*shutdown)();
  Return (*count)(unsigned *);
  Return (*handle)(unsigned, Device *);
  Return (*utilization)(Device, Utilization *);
  Return (*clock)(Device, int, unsigned *);
  Return (*maxClock)(Device, int, unsigned *);
  Return (*power)(Device, unsigned *);
  Return (*temperature)(Device, int, unsigned *);
  Return (*processUtilization)(Device, ProcessUtilizationSample *, unsigned *,
                               unsigned long long);
};

namespace {

template <typename F> bool resolve(void *handle, const char *name, F &f) {
  f = reinterpret_cast<F>(::dlsym(handle, name));
  return f != nullptr;
}

} // namespace

NVMLLibrary::NVMLLibrary(std::string library) : library_(std::move(library)) {}

NVMLLibrary::~NVMLLibrary() {
  if (functions_)
    functions_->shutdown();
  if (handle_)
    ::dlclose(handle_);
}

const NVMLLibrary::Functions *NVMLLibrary::functions() const {
  if (tried_)
    return functions_.get();
  tried_ = true;
  handle_ = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_)
    return nullptr;
  auto f = std::make_unique<Functions>();
  // Required: start, count and devices. The figures' functions may be
  // missing from an old library; such a figure stays absent.
  const bool ok = resolve(handle_, "nvmlInit_v2", f->init) &&
                  resolve(handle_, "nvmlShutdown", f->shutdown) &&
                  resolve(handle_, "nvmlDeviceGetCount_v2", f->count) &&
                  resolve(handle_, "nvmlDeviceGetHandleByIndex_v2", f->handle);
  resolve(handle_, "nvmlDeviceGetUtilizationRates", f->utilization);
  resolve(handle_, "nvmlDeviceGetClockInfo", f->clock);
  resolve(handle_, "nvmlDeviceGetMaxClockInfo", f->maxClock);
  resolve(handle_, "nvmlDeviceGetPowerUsage", f->power);
  resolve(handle_, "nvmlDeviceGetTemperature", f->temperature);
  resolve(handle_, "nvmlDeviceGetProcessUtilization", f->processUtilization);
  if (!ok || f->init() != kSuccess) {
    ::dlclose(handle_);
    handle_ = nullptr;
    return nullptr;
  }
  functions_ = std::move(f);
  return functions_.get();
}

std::vector<NVMLDeviceReading> NVMLLibrary::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<NVMLDeviceReading> out;
  const Functions *f = functions();
  unsigned count = 0;
  if (!f || f->count(&count) != kSuccess)
    return out;
  for (unsigned i = 0; i < count && i < 64; ++i) {
    Device device = nullptr;
    if (f->handle(i, &device) != kSuccess)
      continue;
    NVMLDeviceReading r;
    unsigned v = 0;
    Utilization u{};
    if (f->utilization && f->utilization(device, &u) == kSuccess)
      r.utilizationPercent = u.gpu;
    if (f->clock && f->clock(device, kClockGraphics, &v) == kSuccess)
      r.clockMHz = v;
    if (f->maxClock && f->maxClock(device, kClockGraphics, &v) == kSuccess)
      r.maxClockMHz = v;
    if (f->power && f->power(device, &v) == kSuccess)
      r.powerWatts = v / 1000.0;
    if (f->temperature &&
        f->temperature(device, kTemperatureGPU, &v) == kSuccess)
      r.temperatureC = v;
    out.push_back(r);
  }
  return out;
}

std::vector<ProcessGPUSample> NVMLLibrary::processSamples() const {
  std::lock_guard lock(mutex_);
  const Functions *f = functions();
  unsigned count = 0;
  if (!f || !f->processUtilization || f->count(&count) != kSuccess)
    return {};
  if (lastSeen_.size() < count)
    lastSeen_.resize(count, 0);
  std::vector<ProcessGPUSample> out;
  std::map<std::int32_t, ProcessUtilizationSample> latest;
  std::vector<ProcessUtilizationSample> buffer;
  for (unsigned i = 0; i < count && i < 64; ++i) {
    Device device = nullptr;
    if (f->handle(i, &device) != kSuccess)
      continue;
    // The first call asks how many samples there are.
    unsigned n = 0;
    Return r = f->processUtilization(device, nullptr, &n, lastSeen_[i]);
    if (r == kNotFound || (r != kInsufficientSize && r != kSuccess) || n == 0)
      continue;
    n = std::min(n, kSampleCap);
    buffer.assign(n, ProcessUtilizationSample{});
    r = f->processUtilization(device, buffer.data(), &n, lastSeen_[i]);
    if (r != kSuccess)
      continue;
    n = std::min<unsigned>(n, static_cast<unsigned>(buffer.size()));
    for (unsigned k = 0; k < n; ++k) {
      const ProcessUtilizationSample &s = buffer[k];
      if (s.timeStamp <= lastSeen_[i])
        continue;
      const auto pid = static_cast<std::int32_t>(s.pid);
      auto [it, inserted] = latest.emplace(pid, s);
      if (!inserted && s.timeStamp > it->second.timeStamp)
        it->second = s;
    }
    for (unsigned k = 0; k < n; ++k)
      lastSeen_[i] = std::max(lastSeen_[i], buffer[k].timeStamp);
    // One sample per process and device; a process on two devices is
    // listed twice and its use counts as the larger.
    for (const auto &[pid, s] : latest)
      if (pid > 0)
        out.push_back(ProcessGPUSample{pid, s.smUtil / 100.0});
    latest.clear();
  }
  return out;
}

} // namespace twk
