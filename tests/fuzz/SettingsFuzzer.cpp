// The settings file as the helper reads it: whatever it holds, every
// setting comes out repaired.
#include "FuzzInput.h"

#include "platform/linux/session/JsonFileDefaults.h"
#include "settings/SettingsStore.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  auto parsed = nlohmann::json::parse(twk::fuzz::text(data, size), nullptr,
                                      /*allow_exceptions=*/false);
  if (parsed.is_discarded())
    return 0;
  twk::JsonFileDefaults defaults(std::move(parsed));
  twk::SettingsStore settings(defaults);
  TWK_FUZZ_CHECK(settings.updateInterval() > 0);
  TWK_FUZZ_CHECK(settings.iconTextGap() > 0);
  TWK_FUZZ_CHECK(settings.segmentGap() > 0);
  TWK_FUZZ_CHECK(settings.topProcessCount() >= 1 &&
                 settings.topProcessCount() <= 10);
  return 0;
}
