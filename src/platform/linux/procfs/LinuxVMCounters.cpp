#include "platform/linux/procfs/LinuxVMCounters.h"

#include "platform/linux/files/FileReader.h"
#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <unistd.h>

namespace twk {

std::optional<std::int32_t> parsePressureLevel(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = text::nextLine(text);
    if (text::nextField(line) != "some")
      continue;
    for (std::string_view f = text::nextField(line); !f.empty();
         f = text::nextField(line)) {
      if (!f.starts_with("avg10="))
        continue;
      f.remove_prefix(6);
      const auto share = parseWhole<double>(f);
      if (!share)
        return std::nullopt;
      if (*share >= kPressureCriticalSomeAvg10)
        return kPressureCritical;
      if (*share >= kPressureWarningSomeAvg10)
        return kPressureWarning;
      return kPressureNormal;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<VMStatistics> vmStatisticsFromMeminfo(const MeminfoFields &f,
                                                    std::uint64_t pageSize) {
  if (pageSize == 0 || !f.active || !f.inactive || !f.activeFile ||
      !f.inactiveFile)
    return std::nullopt;
  const auto pages = [pageSize](std::optional<std::uint64_t> kB) {
    return kB.value_or(0) * 1024 / pageSize;
  };
  VMStatistics s;
  s.active = pages(f.active);
  s.inactive = pages(f.inactive);
  s.wired = pages(f.unevictable) + pages(f.sUnreclaim) + pages(f.kernelStack) +
            pages(f.pageTables);
  s.compressor = pages(f.zswap);
  s.external = pages(f.activeFile) + pages(f.inactiveFile);
  return s;
}

LinuxVMCounters::LinuxVMCounters(const SystemRoots &roots,
                                 std::uint64_t pageSize)
    : meminfoPath_(roots.procPath("meminfo")),
      pressurePath_(roots.procPath("pressure/memory")), pageSize_(pageSize) {
  if (pageSize_ == 0) {
    const long size = ::sysconf(_SC_PAGESIZE);
    pageSize_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }
}

std::optional<MeminfoFields> LinuxVMCounters::readMeminfo() const {
  return meminfo_.get([this]() -> std::optional<MeminfoFields> {
    std::string buffer;
    if (!readFileInto(meminfoPath_, buffer))
      return std::nullopt;
    return parseMeminfo(buffer);
  });
}

std::optional<VMStatistics> LinuxVMCounters::statistics() const {
  const auto fields = readMeminfo();
  if (!fields)
    return std::nullopt;
  return vmStatisticsFromMeminfo(*fields, pageSize_);
}

std::optional<std::int32_t> LinuxVMCounters::pressureLevel() const {
  std::string buffer;
  if (!readFileInto(pressurePath_, buffer, 64 * 1024))
    return std::nullopt;
  return parsePressureLevel(buffer);
}

std::optional<SwapUsage> LinuxVMCounters::swapUsage() const {
  const auto fields = readMeminfo();
  if (!fields || !fields->swapTotal || !fields->swapFree)
    return std::nullopt;
  const std::uint64_t total = *fields->swapTotal;
  const std::uint64_t free = *fields->swapFree;
  return SwapUsage{.totalBytes = total * 1024,
                   .usedBytes = (total >= free ? total - free : 0) * 1024};
}

} // namespace twk
