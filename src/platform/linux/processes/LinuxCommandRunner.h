// The command runner on Linux. The platform's process-listing tool takes
// other options and reports lifetime-average CPU, and the open-file tool is
// not always installed and is slow with many sockets, so their two command
// lines are answered in-process from /proc in the tools' own line forms;
// every other command is really run.
#pragma once

#include "platform/CommandRunner.h"
#include "platform/SteadyClock.h"
#include "platform/linux/processes/LinuxProcessList.h"
#include "platform/linux/processes/LinuxSocketList.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace twk {

class LinuxCommandRunner final : public CommandRunner {
public:
  // `drm` (may be null) receives the DRM descriptors each socket listing
  // finds; `steady` tells how long ago the process listing ran.
  LinuxCommandRunner(SystemRoots roots, const WallClock &clock,
                     DRMDescriptorTable *drm = nullptr,
                     SteadyClock steady = std::chrono::steady_clock::now);
  LinuxCommandRunner(LinuxProcessList processes, LinuxSocketList sockets,
                     SteadyClock steady = std::chrono::steady_clock::now);

  // How long a process listing stands in for a fresh one; a tick runs its
  // socket listing within milliseconds of its process listing.
  static constexpr std::chrono::milliseconds kListingReuse{500};

  std::optional<std::string>
  runProcess(const std::string &path, const std::vector<std::string> &arguments,
             double timeout) override;

private:
  // Once the processes or the socket listing have shrunk to under half of
  // their most since the last time, the listings let go of their spare
  // room and the allocator returns its free pages to the system: a peak of
  // processes or sockets leaves no lasting memory behind. With thousands
  // of processes the free pages are returned after every tick as well.
  void giveBackAfterPeak(std::size_t processes, std::size_t socketBytes);

  SteadyClock steady_;
  std::mutex mutex_; // the listings keep state between calls
  LinuxProcessList processes_;
  LinuxSocketList sockets_;
  // When the process listing last ran: a socket listing soon after it (the
  // same tick) takes its processes instead of listing /proc again.
  std::optional<std::chrono::steady_clock::time_point> listedAt_;
  std::size_t peakProcesses_ = 0;
  std::size_t peakSocketBytes_ = 0;
};

} // namespace twk
