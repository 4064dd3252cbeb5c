#include "platform/TemperatureSensors.h"

namespace twk {

SensorMap makeSensorMap(const std::vector<SensorReading> &readings) {
  SensorMap map;
  for (const auto &r : readings) {
    // Written so that a NaN reading fails the test and is dropped too.
    if (r.celsius > 0 && r.celsius <= 150)
      map.insert_or_assign(r.name, r.celsius);
  }
  return map;
}

} // namespace twk
