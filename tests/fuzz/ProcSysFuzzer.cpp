// Every parser of a /proc or /sys file. The first byte picks the parser, the
// rest is the file's text.
#include "FuzzInput.h"

#include "platform/linux/devices/LinuxAcceleratorProvider.h"
#include "platform/linux/devices/LinuxBlockStorage.h"
#include "platform/linux/devices/LinuxTemperatureSensors.h"
#include "platform/linux/network/LinuxNetworkInterfaces.h"
#include "platform/linux/processes/ProcParsers.h"
#include "platform/linux/procfs/LinuxCoreNodes.h"
#include "platform/linux/procfs/LinuxProcessorCounters.h"
#include "platform/linux/procfs/LinuxVMCounters.h"
#include "platform/linux/procfs/Meminfo.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0)
    return 0;
  const auto text = twk::fuzz::text(data + 1, size - 1);
  switch (data[0] % 13) {
  case 0:
    if (const auto s = twk::parseProcStat(text)) {
      // The name is a view into the text.
      TWK_FUZZ_CHECK(s->comm.data() >= text.data() &&
                     s->comm.data() + s->comm.size() <=
                         text.data() + text.size());
    }
    break;
  case 1:
    (void)twk::parseProcIO(text);
    break;
  case 2:
    (void)twk::parseUptime(text);
    break;
  case 3: {
    std::vector<std::uint64_t> inodes;
    twk::appendSocketInodes(text, inodes);
    twk::appendSocketInodes(text, inodes, 6);
    for (const auto inode : inodes)
      TWK_FUZZ_CHECK(inode != 0);
    // Read in pieces, as a table is streamed, it gives the same.
    std::vector<std::uint64_t> whole, pieces;
    twk::appendSocketInodes(text, whole);
    twk::SocketTableScanner scanner;
    for (std::size_t at = 0; at < text.size(); at += 7)
      scanner.feed(text.substr(at, 7), pieces);
    scanner.finish(pieces);
    TWK_FUZZ_CHECK(pieces == whole);
    break;
  }
  case 4:
    (void)twk::socketInode(text);
    break;
  case 5:
    (void)twk::parseMeminfo(text);
    break;
  case 6:
    (void)twk::parsePressureLevel(text);
    break;
  case 7:
    (void)twk::parseProcStatTicks(text);
    break;
  case 8:
    (void)twk::parseNetDev(text);
    break;
  case 9:
    (void)twk::parseBlockStat(text);
    break;
  case 10:
    if (const auto cpus = twk::parseCPUList(text))
      for (const int cpu : *cpus)
        TWK_FUZZ_CHECK(cpu >= 0);
    break;
  case 11:
    (void)twk::activeClockMHz(text);
    break;
  case 12: {
    const auto split = text.find('\n');
    (void)twk::presentedSensorName(text.substr(0, split),
                                   split == std::string_view::npos
                                       ? std::string_view()
                                       : text.substr(split + 1));
    break;
  }
  }
  return 0;
}
