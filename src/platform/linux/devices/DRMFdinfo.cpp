#include "platform/linux/devices/DRMFdinfo.h"

#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <algorithm>

namespace twk {
namespace {

DRMEngineCounters &engine(DRMClientCounters &client, std::string_view name) {
  const auto it = std::find_if(
      client.engines.begin(), client.engines.end(),
      [name](const DRMEngineCounters &e) { return e.name == name; });
  if (it != client.engines.end())
    return *it;
  client.engines.push_back(DRMEngineCounters{std::string(name), {}, 1, {}, {}});
  return client.engines.back();
}

// A number alone, or followed by one blank and `unit`.
std::optional<std::uint64_t> counter(std::string_view value,
                                     std::string_view unit) {
  std::string_view rest = value;
  const auto n = parseLeading<std::uint64_t>(rest);
  if (!n)
    return std::nullopt;
  rest = text::trim(rest);
  if (!rest.empty() && rest != unit)
    return std::nullopt;
  return n;
}

} // namespace

std::optional<DRMClientCounters> parseDRMFdinfo(std::string_view text) {
  DRMClientCounters client;
  bool hasId = false;
  while (!text.empty()) {
    const std::string_view line = text::nextLine(text);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = text::trim(line.substr(colon + 1));
    if (!key.starts_with("drm-"))
      continue;
    // Longer prefixes first: "drm-engine-capacity-" is also "drm-engine-",
    // and "drm-total-" alone names a memory region.
    if (key == "drm-driver") {
      client.driver = value;
    } else if (key == "drm-pdev") {
      client.pdev = value;
    } else if (key == "drm-client-id") {
      if (const auto id = parseWhole<std::uint64_t>(value)) {
        client.clientId = *id;
        hasId = true;
      }
    } else if (key.starts_with("drm-engine-capacity-")) {
      const auto name = key.substr(20);
      if (const auto n = counter(value, ""); n && *n > 0 && !name.empty())
        engine(client, name).capacity = *n;
    } else if (key.starts_with("drm-engine-")) {
      const auto name = key.substr(11);
      if (const auto n = counter(value, "ns"); n && !name.empty())
        engine(client, name).busyNs = *n;
    } else if (key.starts_with("drm-total-cycles-")) {
      const auto name = key.substr(17);
      if (const auto n = counter(value, ""); n && !name.empty())
        engine(client, name).totalCycles = *n;
    } else if (key.starts_with("drm-cycles-")) {
      const auto name = key.substr(11);
      if (const auto n = counter(value, ""); n && !name.empty())
        engine(client, name).cycles = *n;
    }
  }
  if (client.driver.empty() || !hasId)
    return std::nullopt;
  return client;
}

} // namespace twk
