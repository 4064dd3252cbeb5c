#include "platform/linux/processes/LinuxCommandRunner.h"

#include "platform/linux/processes/RunProcess.h"
#include "support/Utf8.h"

#include <algorithm>
#include <iterator>

namespace twk {
namespace {

// How long a process listing stands in for a fresh one; a tick runs its
// socket listing within milliseconds of its process listing.
constexpr std::chrono::milliseconds kListingReuse{500};

template <std::size_t N>
bool isCommand(const std::string &path,
               const std::vector<std::string> &arguments,
               std::string_view expectedPath,
               const std::string_view (&expectedArguments)[N]) {
  return path == expectedPath &&
         std::equal(arguments.begin(), arguments.end(),
                    std::begin(expectedArguments), std::end(expectedArguments));
}

} // namespace

LinuxCommandRunner::LinuxCommandRunner(SystemRoots roots,
                                       const WallClock &clock,
                                       DRMDescriptorTable *drm)
    : processes_(roots, clock),
      sockets_(roots, LinuxSocketList::kFullCheckEvery, drm) {}

LinuxCommandRunner::LinuxCommandRunner(LinuxProcessList processes,
                                       LinuxSocketList sockets)
    : processes_(std::move(processes)), sockets_(std::move(sockets)) {}

std::optional<std::string>
LinuxCommandRunner::runProcess(const std::string &path,
                               const std::vector<std::string> &arguments,
                               double timeout) {
  if (isCommand(path, arguments, kProcessListingPath,
                kProcessListingArguments)) {
    std::lock_guard lock(mutex_);
    std::string text = processes_.listing();
    listedAt_ = std::chrono::steady_clock::now();
    return utf8::repair(text);
  }
  if (isCommand(path, arguments, kSocketListingPath, kSocketListingArguments)) {
    std::lock_guard lock(mutex_);
    const bool recent =
        listedAt_ &&
        std::chrono::steady_clock::now() - *listedAt_ < kListingReuse;
    listedAt_.reset();
    return utf8::repair(recent ? sockets_.listing(processes_.listed())
                               : sockets_.listing());
  }
  return ::twk::runProcess(path, arguments, timeout);
}

} // namespace twk
