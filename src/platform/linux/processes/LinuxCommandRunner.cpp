#include "platform/linux/processes/LinuxCommandRunner.h"

#include "platform/linux/processes/MemoryGivenBack.h"
#include "platform/linux/processes/RunProcess.h"
#include "support/Utf8.h"

#include <algorithm>
#include <iterator>

namespace twk {
namespace {

template <std::size_t N>
bool isCommand(const std::string &path,
               const std::vector<std::string> &arguments,
               std::string_view expectedPath,
               const std::string_view (&expectedArguments)[N]) {
  return path == expectedPath &&
         std::equal(arguments.begin(), arguments.end(),
                    std::begin(expectedArguments), std::end(expectedArguments));
}

// Names are bytes the kernel was given: text that is already UTF-8 (nearly
// always) is passed on as it is rather than copied.
std::string repaired(std::string text) {
  if (utf8::isValid(text))
    return text;
  return utf8::repair(text);
}

} // namespace

LinuxCommandRunner::LinuxCommandRunner(SystemRoots roots,
                                       const WallClock &clock,
                                       DRMDescriptorTable *drm,
                                       SteadyClock steady)
    : steady_(std::move(steady)), processes_(roots, clock),
      sockets_(roots, LinuxSocketList::kFullCheckEvery, {},
               LinuxSocketList::kReadBudget, drm) {}

LinuxCommandRunner::LinuxCommandRunner(LinuxProcessList processes,
                                       LinuxSocketList sockets,
                                       SteadyClock steady)
    : steady_(std::move(steady)), processes_(std::move(processes)),
      sockets_(std::move(sockets)) {}

std::optional<std::string>
LinuxCommandRunner::runProcess(const std::string &path,
                               const std::vector<std::string> &arguments,
                               double timeout) {
  if (isCommand(path, arguments, kProcessListingPath,
                kProcessListingArguments)) {
    std::lock_guard lock(mutex_);
    std::string text = processes_.listing();
    listedAt_ = steady_();
    return repaired(std::move(text));
  }
  if (isCommand(path, arguments, kSocketListingPath, kSocketListingArguments)) {
    std::lock_guard lock(mutex_);
    const bool recent = listedAt_ && steady_() - *listedAt_ < kListingReuse;
    listedAt_.reset();
    std::string text =
        recent ? sockets_.listing(processes_.listed()) : sockets_.listing();
    giveBackAfterPeak(sockets_.processCount(), text.size());
    return repaired(std::move(text));
  }
  return ::twk::runProcess(path, arguments, timeout);
}

void LinuxCommandRunner::giveBackAfterPeak(std::size_t processes,
                                           std::size_t socketBytes) {
  // Small figures are not worth a trim.
  constexpr std::size_t kFewProcesses = 256;
  constexpr std::size_t kSmallListing = 64 * 1024;
  const bool fewerProcesses =
      peakProcesses_ > kFewProcesses && processes * 2 < peakProcesses_;
  const bool smallerListing =
      peakSocketBytes_ > kSmallListing && socketBytes * 2 < peakSocketBytes_;
  if (fewerProcesses || smallerListing) {
    processes_.releaseSpare();
    sockets_.releaseSpare();
    giveBackFreeMemory();
    peakProcesses_ = processes;
    peakSocketBytes_ = socketBytes;
    return;
  }
  peakProcesses_ = std::max(peakProcesses_, processes);
  peakSocketBytes_ = std::max(peakSocketBytes_, socketBytes);
  // A tick over thousands of processes frees thousands of small blocks (a
  // row and a name each) between the ones it keeps; their pages go back
  // rather than stay resident until the next tick. A trim costs a fraction
  // of a millisecond against tens for such a tick.
  constexpr std::size_t kManyProcesses = 1000;
  if (processes >= kManyProcesses)
    giveBackFreeMemory();
}

} // namespace twk
