#include "platform/linux/devices/LinuxBlockStorage.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <filesystem>

namespace twk {
namespace {

constexpr std::uint64_t kSectorBytes = 512;

} // namespace

std::optional<BlockSectors> parseBlockStat(std::string_view text) {
  // read I/Os, read merges, read sectors, read ticks, write I/Os, write
  // merges, write sectors, ...
  std::optional<std::uint64_t> fields[7];
  for (auto &f : fields) {
    f = parseWhole<std::uint64_t>(text::nextField(text));
    if (!f)
      return std::nullopt;
  }
  return BlockSectors{.read = *fields[2], .written = *fields[6]};
}

std::vector<RegistryEntry>
blockStorageDriverServices(const SystemRoots &roots) {
  std::vector<RegistryEntry> drivers;
  const auto block = roots.sysPath("block");
  std::string buffer;
  for (const std::string &dev : listDirectory(block)) {
    const auto dir = block / dev;
    std::error_code ec;
    if (!std::filesystem::exists(
            std::filesystem::symlink_status(dir / "device", ec)))
      continue;
    RegistryEntry driver;
    driver.name = dev;
    if (readFileInto(dir / "stat", buffer, 64 * 1024)) {
      if (const auto sectors = parseBlockStat(buffer)) {
        driver.properties.emplace(
            "Statistics",
            RegistryDictionary{
                {"Bytes (Read)", sectors->read * kSectorBytes},
                {"Bytes (Write)", sectors->written * kSectorBytes}});
      }
    }
    drivers.push_back(std::move(driver));
  }
  return drivers;
}

} // namespace twk
