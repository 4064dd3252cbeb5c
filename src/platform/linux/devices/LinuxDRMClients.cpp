#include "platform/linux/devices/LinuxDRMClients.h"

#include "platform/linux/devices/DRMFdinfo.h"
#include "platform/linux/devices/NVMLLibrary.h"
#include "platform/linux/devices/RuntimePower.h"
#include "platform/linux/files/FileReader.h"
#include "support/NumberFormat.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <sys/stat.h>

#include <map>

namespace twk {
namespace {

constexpr unsigned kDRMMajor = 226;
constexpr std::size_t kFdinfoCap = 64 * 1024;

std::string charDevice(unsigned minor) {
  std::string name = "dev/char/226:";
  number::appendInteger(name, minor);
  return name;
}

} // namespace

void DRMDescriptorTable::replace(std::vector<DRMDescriptor> descriptors) {
  std::lock_guard lock(mutex_);
  descriptors_ = std::move(descriptors);
}

std::vector<DRMDescriptor> DRMDescriptorTable::current() const {
  std::lock_guard lock(mutex_);
  return descriptors_;
}

std::optional<unsigned> DRMNodeLookup::minorOf(std::string_view target) {
  constexpr std::string_view kDri = "/dev/dri/";
  if (!target.starts_with(kDri))
    return std::nullopt;
  const std::string_view name = target.substr(kDri.size());
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.starts_with("."))
    return std::nullopt;
  if (const auto it = known_.find(std::string(name)); it != known_.end())
    return it->second;
  std::optional<unsigned> minor;
  if (const auto dev = readAttribute(roots_.sysPath("class/drm") /
                                     std::string(name) / "dev")) {
    std::string_view rest = *dev;
    const auto major = parseLeading<unsigned>(rest);
    if (major == kDRMMajor && rest.starts_with(':')) {
      rest.remove_prefix(1);
      const auto n = parseWhole<unsigned>(text::trim(rest));
      struct stat st {};
      if (n && ::stat(roots_.sysPath(charDevice(*n)).c_str(), &st) == 0)
        minor = n;
    }
  }
  known_.emplace(std::string(name), minor);
  return minor;
}

LinuxDRMClients::LinuxDRMClients(SystemRoots roots,
                                 const DRMDescriptorTable &table,
                                 const NVMLLibrary *nvml)
    : roots_(std::move(roots)), table_(table), nvml_(nvml) {}

std::vector<ProcessDRMClient> LinuxDRMClients::readDRMClients() const {
  std::vector<ProcessDRMClient> out;
  std::map<unsigned, bool> awake;
  std::string path;
  std::string buffer;
  for (const DRMDescriptor &d : table_.current()) {
    auto [it, fresh] = awake.emplace(d.minor, false);
    if (fresh)
      it->second = deviceAwake(roots_.sysPath(charDevice(d.minor)) / "device");
    if (!it->second)
      continue;
    path.assign(roots_.proc.native());
    path += '/';
    number::appendInteger(path, d.pid);
    path += "/fdinfo/";
    number::appendInteger(path, d.fd);
    // Gone, or another user's: left out.
    if (!readFileInto(path, buffer, kFdinfoCap))
      continue;
    if (auto client = parseDRMFdinfo(buffer))
      out.push_back(ProcessDRMClient{d.pid, std::move(*client)});
  }
  return out;
}

std::vector<ProcessGPUSample> LinuxDRMClients::readProcessSamples() const {
  return nvml_ ? nvml_->processSamples() : std::vector<ProcessGPUSample>{};
}

} // namespace twk
