// The machine's temperature sensors: every sensor's name with its current
// reading in degrees Celsius. Sensor names are what the temperature reader
// sorts into CPU and GPU groups.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace twk {

using SensorMap = std::map<std::string, double, std::less<>>;

// One sensor as the sensor system lists it.
struct SensorReading {
  std::string name;
  double celsius = 0;
};

// The sensor map of readings given in list order: a reading outside
// (0, 150] degrees is dropped, and a later sensor replaces an earlier one of
// the same name.
SensorMap makeSensorMap(const std::vector<SensorReading> &readings);

class TemperatureSensors {
public:
  virtual ~TemperatureSensors() = default;
  // The current sensor map (possibly empty); nothing when the sensor system
  // cannot be reached.
  virtual std::optional<SensorMap> readHIDTemperatures() const = 0;
};

} // namespace twk
