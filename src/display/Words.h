// The words of the menu-bar display in both interface languages: segment
// labels, popover headings and the small words between figures. One table,
// so a word added for one language is added for the other.
#pragma once

#include "settings/SettingsStore.h"

#include <string_view>

namespace twk {

enum class Word {
  // Segment labels.
  load,
  cpu,
  gpu,
  memory,
  network,
  disk,
  power,
  battery,
  // Popover headings and words.
  cores,
  efficiencyCores,
  performanceCores,
  cluster,
  efficiencyCluster,
  performanceCluster,
  of,
  swap,
  pressure,
  pressureNormal,
  pressureWarning,
  pressureCritical,
  read,
  write,
  readShort,
  writeShort,
  download,
  upload,
  sinceBoot,
  temperatures,
  charging,
  onAC,
  onBattery,
  minutesLeft,
  health,
  cycles,
  noBattery,
  addresses,
  local,
  publicAddress,
  proxyDetected,
  topCPU,
  topMemory,
  total,
  system,
  dram,
  am,
  pm,
  helperDown,
  waiting,
};

// The word in `language`; every word has both.
std::string_view word(Word w, AppLanguage language);

// The text shown for a figure the machine does not provide.
inline constexpr std::string_view kAbsent = "—";

} // namespace twk
