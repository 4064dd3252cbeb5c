/*
 * Starts child programs with posix_spawn, reaps them with wait4 to learn their CPU time, and on
 * top of that brings up the helper and runs the client. The shared state is pid, positive while
 * there is a child left to reap and -1 otherwise. Reaping puts it back to -1, so the destructor
 * cannot signal an id the system may have given to another process.
 */
#include "testkit/HelperProcess.h"

#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

extern char **environ;

namespace twk::testing {

using namespace std::chrono_literals;

namespace {
double seconds(const rusage &u) {
  // Seconds and microseconds are summed apart: 1.6 s user and 0.7 s system give 1 + 1300000 / 1e6
  // = 2.3.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

ChildProcess::~ChildProcess() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

bool ChildProcess::spawn(const std::string &binary,
                         const std::vector<std::string> &args,
                         const std::vector<std::string> &extraEnv,
                         const std::filesystem::path &output,
                         const std::filesystem::path &errors) {
  // The extra entries come first, so a lookup that takes the first match finds them before an
  // inherited variable of the same name.
  std::vector<std::string> env = extraEnv;
  // Dropping the service manager's variables too keeps a child from reporting to whatever
  // supervises the test run.
  for (char **e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TWK_") &&
        !std::string_view(*e).starts_with("NOTIFY_SOCKET=") &&
        !std::string_view(*e).starts_with("WATCHDOG_"))
      env.emplace_back(*e);
  // These pointers refer into the strings of env, which must not grow or change from here until
  // the spawn.
  std::vector<char *> envp;
  for (auto &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : argStrings)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicating the descriptor shares one file offset, so the two streams append after each other;
  // opening the path twice would let them overwrite each other.
  if (errors.empty())
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr,
                               argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // After a failed spawn the value of pid is unspecified, so it is set to mean no child.
  if (rc != 0)
    pid = -1;
  return rc == 0;
}

int ChildProcess::terminate() {
  if (pid <= 0)
    return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  // Blocks until the child has ended. A child that dies from the signal instead of exiting by
  // itself yields -1.
  const pid_t done = ::wait4(pid, &status, 0, &usage);
  cpuSeconds = seconds(usage);
  pid = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pid > 0) {
    int status = 0;
    rusage usage{};
    // With WNOHANG the call returns 0 while the child still runs, and the loop tries again after 5
    // ms. On a timeout pid stays set, so terminate() or the destructor can still deal with the
    // child.
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      cpuSeconds = seconds(usage);
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > end)
      break;
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

std::vector<std::string> helperEnvironment(const std::filesystem::path &dir,
                                           std::uint16_t port) {
  return {"TWK_APP_GROUP_CONTAINER=" + (dir / "group").string(),
          "TWK_DEFAULTS_FILE=" + (dir / "defaults.json").string(),
          "TWK_HTTP_PORT=" + std::to_string(port),
          // The public lookup goes to a closed loopback port, never off the
          // machine.
          "TWK_IP_SERVICE_URL=https://127.0.0.1:9/",
          "TWK_DIAGNOSTICS_URL=https://127.0.0.1:9/api/diagnostics"};
}

std::optional<std::string>
startHelper(ChildProcess &helper, const std::filesystem::path &dir,
            std::uint16_t port, const std::vector<std::string> &extraEnv) {
  auto env = helperEnvironment(dir, port);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  if (!helper.spawn(TWK_HELPER_BINARY, {}, env, dir / "helper.log"))
    return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    // Read afresh on each round, since the file may appear or be filled only after the helper has
    // started.
    const std::string token = readWholeFile(dir / "group" / "helper-token");
    if (!token.empty()) {
      const auto reply = exchange(
          port, "GET /api/ping HTTP/1.1\r\nX-TWK-Token: " + token + "\r\n\r\n");
      if (reply && reply->starts_with("HTTP/1.1 200 OK"))
        return token;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

ClientResult runClient(const std::vector<std::string> &args,
                       const std::vector<std::string> &env,
                       const std::filesystem::path &dir) {
  ChildProcess client;
  const auto output = dir / "client.out";
  const auto errors = dir / "client.err";
  ClientResult result;
  if (!client.spawn(TWK_CTL_BINARY, args, env, output, errors))
    return result;
  // After a timeout the status is -1 and the output is what had been written by then; the client
  // is killed on return.
  result.status = client.wait(20s);
  result.cpuSeconds = client.cpuSeconds;
  result.out = readWholeFile(output);
  result.err = readWholeFile(errors);
  return result;
}

} // namespace twk::testing
