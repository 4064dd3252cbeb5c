#include "platform/linux/procfs/Meminfo.h"

#include "support/ParseNumber.h"
#include "support/TextFields.h"

namespace twk {

MeminfoFields parseMeminfo(std::string_view text) {
  MeminfoFields f;
  const struct {
    std::string_view key;
    std::optional<std::uint64_t> MeminfoFields::*field;
  } kKeys[] = {
      {"MemTotal", &MeminfoFields::memTotal},
      {"Active", &MeminfoFields::active},
      {"Inactive", &MeminfoFields::inactive},
      {"Active(file)", &MeminfoFields::activeFile},
      {"Inactive(file)", &MeminfoFields::inactiveFile},
      {"Unevictable", &MeminfoFields::unevictable},
      {"SUnreclaim", &MeminfoFields::sUnreclaim},
      {"KernelStack", &MeminfoFields::kernelStack},
      {"PageTables", &MeminfoFields::pageTables},
      {"Zswap", &MeminfoFields::zswap},
      {"SwapTotal", &MeminfoFields::swapTotal},
      {"SwapFree", &MeminfoFields::swapFree},
  };
  while (!text.empty()) {
    std::string_view line = text::nextLine(text);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view key = line.substr(0, colon);
    for (const auto &k : kKeys) {
      if (k.key != key)
        continue;
      std::string_view rest = line.substr(colon + 1);
      const auto value = parseWhole<std::uint64_t>(text::nextField(rest));
      const std::string_view unit = text::nextField(rest);
      if (value && unit == "kB" && text::nextField(rest).empty())
        f.*k.field = *value;
      break;
    }
  }
  return f;
}

} // namespace twk
