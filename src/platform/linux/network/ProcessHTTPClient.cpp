#include "platform/linux/network/ProcessHTTPClient.h"

#include "platform/TaskGuard.h"
#include "platform/UniqueFd.h"
#include "platform/linux/network/FetchMessages.h"
#include "platform/linux/network/RequestIntake.h"
#include "platform/linux/processes/RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <list>
#include <thread>
#include <vector>

namespace twk {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the outcome's framing around the largest body.
constexpr std::size_t kFramingBytes = 64 * 1024;

struct Pending {
  HTTPRequest request;
  HTTPCompletion completion;
};

// Without a descriptor that tells when a request process exits (a kernel
// before 5.3), its state is looked at this often.
constexpr int kExitPollMilliseconds = 100;

// A descriptor that becomes readable when `pid` exits (close-on-exec by
// the kernel's own rule); none where the kernel has no such thing.
UniqueFd exitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// Whether `pid`, a child not yet reaped, has exited; it stays a zombie.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  int r;
  do
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT);
  while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// One request process and the exchange with it.
struct Child {
  pid_t pid = -1; // also its process group
  UniqueFd exit;  // readable once it has exited
  UniqueFd fd;
  std::string toSend;
  std::size_t sent = 0;
  std::string received;
  Clock::time_point deadline;
  HTTPCompletion completion;
};

} // namespace

std::string fetchBinaryPath(const std::string &configured) {
  if (!configured.empty())
    return configured;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return "twkfetch";
  const auto dir = self.parent_path();
  // Beside the executable (the build tree's helper), one directory up (the
  // build tree's tests and benchmarks), and where the package installs it.
  for (const auto &candidate :
       {dir / "twkfetch", dir.parent_path() / "twkfetch",
        dir.parent_path() / "libexec" / "twkhelper" / "twkfetch"}) {
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
  }
  return (dir.parent_path() / "libexec" / "twkhelper" / "twkfetch").string();
}

struct ProcessHTTPClient::Impl {
  explicit Impl(Options o)
      : options(std::move(o)), binary(fetchBinaryPath(options.fetchBinary)) {
    wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    worker = startClientWorker([this] { run(); });
  }

  ~Impl() {
    intake.stop();
    wake();
    worker.join();
    wakeFd.reset();
  }

  void wake() const {
    const std::uint64_t one = 1;
    if (wakeFd)
      (void)!::write(wakeFd.get(), &one, sizeof one);
  }

  void run() {
    for (;;) {
      auto [batch, refused, stop] = intake.take();
      for (auto &p : refused)
        runCompletion(p.completion,
                      HTTPOutcome{std::nullopt, "too many requests in flight"});
      if (stop) {
        for (auto &p : batch)
          finish(p.completion, HTTPOutcome{std::nullopt, "client shut down"});
        while (!children.empty())
          stopChild(children.begin(), "client shut down");
        return;
      }
      for (auto &p : batch)
        start(std::move(p));
      waitAndServe();
    }
  }

  // Starts the request process, its request waiting to be written.
  void start(Pending p) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0,
                     pair) != 0) {
      finish(p.completion, HTTPOutcome{std::nullopt, "cannot start request"});
      return;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // The child's end is blocking: twkfetch reads and writes it plainly.
    ::fcntl(theirs.get(), F_SETFL, 0);
    const auto pid =
        spawnProcess(binary, {}, ChildStreams{theirs.get(), theirs.get()});
    theirs.reset();
    if (!pid) {
      finish(p.completion, HTTPOutcome{std::nullopt, "cannot start request"});
      return;
    }
    const double limit =
        p.request.timeoutSeconds.value_or(options.transfer.timeoutSeconds);
    Child c;
    c.pid = *pid;
    c.exit = exitDescriptor(*pid);
    c.fd = std::move(ours);
    c.toSend = encodeFetchRequest(
        FetchRequest{std::move(p.request), options.transfer});
    c.deadline =
        Clock::now() + options.grace +
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(
                limit > 0 ? std::min(limit, 24.0 * 3600) : 0.0)); // NaN: 0
    c.completion = std::move(p.completion);
    children.push_back(std::move(c));
  }

  // Sleeps until a request process can be fed, has answered or has
  // exited, a deadline falls due, or wake() is called; then serves what is
  // ready.
  void waitAndServe() {
    std::vector<pollfd> fds{{wakeFd.get(), POLLIN, 0}};
    std::vector<std::list<Child>::iterator> polled;
    // Without a wake-up descriptor (none could be made), send() is noticed
    // within 100 ms.
    int timeoutMs = !wakeFd ? 100 : -1;
    auto atMost = [&timeoutMs](int ms) {
      timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
    };
    const auto now = Clock::now();
    for (auto it = children.begin(); it != children.end(); ++it) {
      const short events = static_cast<short>(
          POLLIN | (it->sent < it->toSend.size() ? POLLOUT : 0));
      fds.push_back({it->fd.get(), events, 0});
      // A descriptor of -1 is left out by poll().
      fds.push_back({it->exit.get(), POLLIN, 0});
      polled.push_back(it);
      if (!it->exit)
        atMost(kExitPollMilliseconds);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(it->deadline - now, Clock::duration::zero()));
      atMost(static_cast<int>(std::min<long long>(left.count(), 60000)));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
      return;
    if (fds[0].revents != 0) {
      std::uint64_t count = 0;
      (void)!::read(wakeFd.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const auto it = polled[i];
      const bool exited =
          it->exit ? fds[2 * i + 2].revents != 0 : hasExited(it->pid);
      if (fds[2 * i + 1].revents != 0 || exited)
        serve(it, exited);
    }
    const auto after = Clock::now();
    for (auto it = children.begin(); it != children.end();) {
      const auto next = std::next(it);
      if (it->deadline <= after)
        stopChild(it, "request timed out");
      it = next;
    }
  }

  // Feeds the process what is left of its request and reads what it has
  // answered. Once it has closed its end or exited, its answer is whole:
  // a process it started and left holding the socket cannot keep the
  // request, or the process, waiting.
  void serve(std::list<Child>::iterator it, bool exited) {
    Child &c = *it;
    while (!exited && c.sent < c.toSend.size()) {
      const ssize_t n = ::send(c.fd.get(), c.toSend.data() + c.sent,
                               c.toSend.size() - c.sent, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      c.sent += static_cast<std::size_t>(n);
      if (c.sent == c.toSend.size())
        ::shutdown(c.fd.get(), SHUT_WR); // the whole request is there
    }
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        c.received.append(buffer, static_cast<std::size_t>(n));
        if (c.received.size() > options.transfer.maxBodyBytes + kFramingBytes) {
          stopChild(it, "response too large");
          return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && errno == EAGAIN && !exited)
        return;
      break; // end of the answer, or all an exited process wrote
    }
    c.fd.reset();
    reap(c.pid);
    auto outcome = decodeFetchOutcome(c.received);
    HTTPCompletion completion = std::move(c.completion);
    children.erase(it);
    finish(completion,
           outcome ? std::move(*outcome)
                   : HTTPOutcome{std::nullopt, "request process failed"});
  }

  // Stops the process and everything it started, then reaps it (the group
  // cannot be another's while its leader is unreaped).
  void stopChild(std::list<Child>::iterator it, const char *reason) {
    ::kill(-it->pid, SIGKILL);
    it->fd.reset();
    reap(it->pid);
    HTTPCompletion completion = std::move(it->completion);
    children.erase(it);
    finish(completion, HTTPOutcome{std::nullopt, reason});
  }

  // Gives back the request's slot, then runs its completion outside the
  // lock (a completion may send the next request).
  void finish(HTTPCompletion &completion, HTTPOutcome outcome) {
    intake.release();
    runCompletion(completion, std::move(outcome));
  }

  const Options options;
  const std::string binary;
  UniqueFd wakeFd;
  // Worker only.
  std::list<Child> children;

  RequestIntake<Pending> intake{options.transfer.maxInFlight};

  std::thread worker;
};

ProcessHTTPClient::ProcessHTTPClient() : ProcessHTTPClient(Options{}) {}

ProcessHTTPClient::ProcessHTTPClient(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ProcessHTTPClient::~ProcessHTTPClient() = default;

void ProcessHTTPClient::send(HTTPRequest request, HTTPCompletion completion) {
  // The worker starts it, or refuses it when the bound is reached.
  impl_->intake.offer(Pending{std::move(request), std::move(completion)});
  impl_->wake();
}

std::size_t ProcessHTTPClient::inFlight() const {
  return impl_->intake.inFlight();
}

} // namespace twk
