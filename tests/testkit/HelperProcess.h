// Programs of this build started by a test: the helper on a port of its own
// and the client, each killed if the test ends early.
#pragma once

#include "testkit/TcpClient.h" // freePort()

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace twk::testing {

// A child process with the test's environment minus every TWK_ variable,
// plus `extraEnv`; standard output goes to `output`, standard error to
// `errors` (or to `output` too when none is given).
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool spawn(const std::string &binary, const std::vector<std::string> &args,
             const std::vector<std::string> &extraEnv,
             const std::filesystem::path &output,
             const std::filesystem::path &errors = {});
  // The exit status after SIGTERM, or -1.
  int terminate();
  // The exit status once the child ends by itself within `timeout`, else -1
  // (the child is then killed).
  int wait(std::chrono::milliseconds timeout);

  pid_t pid = -1;
  // User plus system CPU seconds of the child and all its threads, once
  // reaped by terminate() or wait().
  double cpuSeconds = 0;
};

// The environment for a helper that keeps everything inside `dir` and on
// loopback: its container, settings file and port.
std::vector<std::string> helperEnvironment(const std::filesystem::path &dir,
                                           std::uint16_t port);

// Starts the helper and waits until its token file exists and the ping
// route answers with it; the token, or nothing when it did not come up.
std::optional<std::string>
startHelper(ChildProcess &helper, const std::filesystem::path &dir,
            std::uint16_t port, const std::vector<std::string> &extraEnv = {});

// Runs the client with `args` and waits for it to end.
struct ClientResult {
  int status = -1;
  std::string out;
  std::string err;
  double cpuSeconds = 0;
};
ClientResult runClient(const std::vector<std::string> &args,
                       const std::vector<std::string> &env,
                       const std::filesystem::path &dir);

} // namespace twk::testing
