// The client's commands: parses the arguments, talks to the helper and
// prints, returning an exit status a script can test.
#pragma once

#include "client/HelperClient.h"
#include "platform/ContainerDirectory.h"
#include "platform/Environment.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace twk {

// Exit statuses.
enum CtlStatus : int {
  kCtlOk = 0,
  kCtlUsage = 2,            // unknown command or option, bad configuration
  kCtlNotRunning = 3,       // nothing listens on the helper's port, or it
                            // did not answer within the deadline
  kCtlTokenUnreadable = 4,  // the token file is missing or unreadable
  kCtlTokenRefused = 5,     // the helper refused the token
  kCtlUnexpectedAnswer = 6, // the port answered something else
  kCtlNotReady = 7,         // the helper has not sampled yet
};

struct CtlContext {
  GetEnv getEnv;
  // Where the helper's container is, and how its token file is read.
  const ContainerDirectory &containers;
  const PrivateFiles &files;
  // The helper's settings, opened only by the commands that need them.
  std::function<std::unique_ptr<UserDefaults>()> openDefaults;
  std::ostream &out;
  std::ostream &err;
  // The terminal's descriptors, for `watch`.
  int inFd = 0;
  int outFd = 1;
  // Opens a file or address in the desktop's browser (xdg-open); false
  // when that could not be started or failed.
  std::function<bool(const std::string &target)> openInBrowser = {};
};

// `args` without the program name.
int runCtl(const std::vector<std::string> &args, const CtlContext &context);

// The usage text of the tool, and of one command (the tool's for an
// unknown one).
std::string ctlUsage();
std::string ctlUsage(std::string_view command);

// The exit status for a request that failed.
int ctlStatusFor(FetchError error);

} // namespace twk
