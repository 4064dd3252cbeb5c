// Whether a device's attributes can be read without waking it. Reading a
// counter of a runtime-suspended device (a discrete GPU, a disk) makes the
// kernel resume it first, which costs power and time.
#pragma once

#include <filesystem>

namespace twk {

// True unless `device`/power/runtime_status reports the device anything but
// running: "active", "unsupported" (runtime power management is off, so the
// device stays powered) and a missing file all read as awake.
bool deviceAwake(const std::filesystem::path &device);

} // namespace twk
