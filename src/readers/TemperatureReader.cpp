#include "readers/TemperatureReader.h"

#include <string_view>

namespace twk {
namespace {

enum class Group { cpu, gpu, none };

// The group of a sensor by the beginning of its name, tested in this order.
Group classify(std::string_view name) {
  if (name.starts_with("pACC MTR") || name.starts_with("eACC MTR") ||
      name.starts_with("SOC MTR"))
    return Group::cpu;
  // "GPU MTR" sensors begin with "GPU" too.
  if (name.starts_with("GPU"))
    return Group::gpu;
  if (name.starts_with("PMU tdie"))
    return Group::cpu;
  return Group::none;
}

struct Mean {
  double sum = 0;
  int count = 0;
  void add(double v) {
    sum += v;
    ++count;
  }
  double value() const { return count > 0 ? sum / count : 0; }
};

} // namespace

TemperatureReader::TemperatureReader(const TemperatureSensors &sensors)
    : sensors_(sensors) {}

TemperatureReader::Result TemperatureReader::sample() const {
  return fromSensors(sensors_.readHIDTemperatures());
}

TemperatureReader::Result
TemperatureReader::fromSensors(const std::optional<SensorMap> &sensors) {
  Result r;
  if (!sensors)
    return r;
  Mean cpu, gpu;
  for (const auto &[name, celsius] : *sensors) {
    switch (classify(name)) {
    case Group::cpu:
      cpu.add(celsius);
      break;
    case Group::gpu:
      gpu.add(celsius);
      break;
    case Group::none:
      break;
    }
  }
  r.cpuCelsius = cpu.value();
  r.gpuCelsius = gpu.count > 0 ? gpu.value() : r.cpuCelsius;
  return r;
}

} // namespace twk
