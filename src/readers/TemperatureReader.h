// CPU and GPU temperatures from the machine's temperature sensors: sensors
// are grouped by the beginning of their names and each group is averaged.
#pragma once

#include "platform/TemperatureSensors.h"

#include <optional>

namespace twk {

class TemperatureReader {
public:
  // Degrees Celsius; 0 means no reading.
  struct Result {
    double cpuCelsius = 0;
    double gpuCelsius = 0;
    bool operator==(const Result &) const = default;
  };

  explicit TemperatureReader(const TemperatureSensors &sensors);

  // Reads the sensors afresh; keeps no state.
  Result sample() const;

  // The result for one sensor map; nothing means the sensors could not be
  // reached. Without a GPU sensor the GPU takes the CPU temperature.
  static Result fromSensors(const std::optional<SensorMap> &sensors);

private:
  const TemperatureSensors &sensors_;
};

} // namespace twk
