#include "client/HelperPort.h"

#include "support/ParseNumber.h"

namespace twk {

PortSetting helperPortFromEnvironment(const GetEnv &getEnv) {
  PortSetting setting;
  const char *text = getEnv ? getEnv("TWK_HTTP_PORT") : nullptr;
  if (!text)
    return setting;
  const auto port = parseWhole<std::uint16_t>(text);
  if (!port || *port == 0) {
    setting.error = "TWK_HTTP_PORT=\"" + std::string(text) +
                    "\" is not a port number (1 to 65535)";
    return setting;
  }
  setting.port = *port;
  return setting;
}

} // namespace twk
