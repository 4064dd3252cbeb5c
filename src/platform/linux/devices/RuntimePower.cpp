#include "platform/linux/devices/RuntimePower.h"

#include "platform/linux/files/FileReader.h"

namespace twk {

bool deviceAwake(const std::filesystem::path &device) {
  const auto status = readAttribute(device / "power/runtime_status");
  return !status || *status == "active" || *status == "unsupported";
}

} // namespace twk
