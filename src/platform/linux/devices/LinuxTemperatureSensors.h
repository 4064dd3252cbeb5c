// Temperature sensors from the hwmon class of sysfs (tempK_input with its
// tempK_label) and the thermal zones, listed in that order. CPU package or
// die sensors are named "PMU tdie …" and GPU sensors "GPU …", which is how
// the temperature reader recognises them. Only those sensors are read:
// every other one would count for neither, and reading some (a drive's, a
// Wi-Fi card's, a runtime-suspended GPU's) wakes or commands the device.
#pragma once

#include "platform/TemperatureSensors.h"
#include "platform/linux/SystemRoots.h"

#include <string>
#include <string_view>

namespace twk {

// The name presented for the sensor `label` of the hwmon chip `chip`, or,
// with an empty label, for the thermal zone of type `chip`.
std::string presentedSensorName(std::string_view chip, std::string_view label);

class LinuxTemperatureSensors final : public TemperatureSensors {
public:
  explicit LinuxTemperatureSensors(SystemRoots roots)
      : roots_(std::move(roots)) {}

  // Always a map: sysfs is there even when no sensor is.
  std::optional<SensorMap> readHIDTemperatures() const override;

private:
  SystemRoots roots_;
};

} // namespace twk
