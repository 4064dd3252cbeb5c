#include "support/BuildValues.h"

// Written by CMake from support/BuildValues.h.in into the build tree.
#include "BuildValuesConfig.h"

namespace twk::build {

constinit const std::string_view appGroupIdentifier = TWK_APP_GROUP_IDENTIFIER;
constinit const std::string_view ipServiceHost = TWK_IP_SERVICE_HOST;
constinit const std::string_view diagnosticsHost = TWK_DIAGNOSTICS_HOST;
constinit const std::string_view version = TWK_VERSION;
constinit const std::string_view buildId = TWK_BUILD_ID;
constinit const std::string_view revision = TWK_REVISION;

} // namespace twk::build
