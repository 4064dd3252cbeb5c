// The DRM clients of the processes the helper may inspect: the process
// listing's descriptor walk reports which descriptors are DRM devices (a
// link to a node under /dev/dri/ whose character major is 226, found as
// dev/char/226:N under the sys root), and each read takes the client
// statistics of those descriptors from /proc/PID/fdinfo/N. A device that is
// runtime-suspended is not read: reading a client's statistics takes a
// runtime reference and would wake it.
#pragma once

#include "platform/GPUClients.h"
#include "platform/linux/SystemRoots.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace twk {

class NVMLLibrary;

struct DRMDescriptor {
  std::int32_t pid = 0;
  int fd = 0;
  unsigned minor = 0; // of the device node, major 226
  bool operator==(const DRMDescriptor &) const = default;
};

// The DRM descriptors the last walk found, handed from the walk to the
// readers. Safe from any thread.
class DRMDescriptorTable {
public:
  void replace(std::vector<DRMDescriptor> descriptors);
  std::vector<DRMDescriptor> current() const;

private:
  mutable std::mutex mutex_;
  std::vector<DRMDescriptor> descriptors_;
};

// Tells which descriptor link targets are DRM device nodes, remembering
// each node name's answer for the life of the object.
class DRMNodeLookup {
public:
  explicit DRMNodeLookup(SystemRoots roots) : roots_(std::move(roots)) {}
  // The minor of a target "/dev/dri/NAME" whose class/drm/NAME/dev gives
  // major 226 with dev/char/226:N present; nothing for any other target.
  std::optional<unsigned> minorOf(std::string_view linkTarget);

private:
  SystemRoots roots_;
  std::unordered_map<std::string, std::optional<unsigned>> known_;
};

class LinuxDRMClients final : public GPUClientSource {
public:
  // `nvml` (may be null) gives the per-process samples of its devices.
  LinuxDRMClients(SystemRoots roots, const DRMDescriptorTable &table,
                  const NVMLLibrary *nvml = nullptr);

  std::vector<ProcessDRMClient> readDRMClients() const override;
  std::vector<ProcessGPUSample> readProcessSamples() const override;

private:
  SystemRoots roots_;
  const DRMDescriptorTable &table_;
  const NVMLLibrary *nvml_;
};

} // namespace twk
