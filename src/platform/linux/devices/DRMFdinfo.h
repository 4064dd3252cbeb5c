// The client statistics a DRM device descriptor's /proc/PID/fdinfo/N
// carries: "drm-driver", "drm-pdev", "drm-client-id", per engine
// "drm-engine-NAME: N ns" with "drm-engine-capacity-NAME", and the cycle
// form "drm-cycles-NAME" with "drm-total-cycles-NAME". Memory keys and
// anything else are ignored.
#pragma once

#include "platform/GPUClients.h"

#include <optional>
#include <string_view>

namespace twk {

// The client, when the text names a driver and a client id; nothing for a
// descriptor that is not a DRM client (or a kernel without the statistics).
std::optional<DRMClientCounters> parseDRMFdinfo(std::string_view text);

} // namespace twk
