// The build-time configuration: the CMake cache values the README's
// "Configuration" lists, and the build's version, identifier and revision.
// They are defined once, in BuildValues.cpp from a header CMake generates,
// so a changed value rebuilds that one file and relinks.
#pragma once

#include <string_view>

namespace twk::build {

// Name of the container directory shared with the companion.
extern const std::string_view appGroupIdentifier;
// Host of the public IP-geolocation service (HTTPS GET of "/").
extern const std::string_view ipServiceHost;
// Host of the diagnostics endpoint; empty: no uploads.
extern const std::string_view diagnosticsHost;
// The project's version ("1.0.0").
extern const std::string_view version;
// The number of commits, or the build date outside a git checkout.
extern const std::string_view buildId;
// The short source revision, or "unknown".
extern const std::string_view revision;

} // namespace twk::build
