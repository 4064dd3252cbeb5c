#include "platform/linux/ProcessDirectories.h"

#include "platform/linux/FileReader.h"

#include <algorithm>
#include <charconv>

namespace twk {

std::vector<std::int32_t> processIds(const SystemRoots &roots) {
  std::vector<std::int32_t> pids;
  for (const auto &name : listDirectory(roots.proc)) {
    std::int32_t pid = 0;
    const auto r = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size() && pid > 0)
      pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

} // namespace twk
