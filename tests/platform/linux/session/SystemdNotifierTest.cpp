/*
 * Checks the systemd notification client: parsing of socket addresses, sending of states, and the
 * watchdog period. A fake environment supplies the variables, and Listener plays the manager by
 * binding a datagram socket at the address. The listener has to be bound before the notifier
 * sends; the datagrams then wait in its queue, so sending and receiving can run on one thread.
 */
#include "platform/linux/session/SystemdNotifier.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>

namespace twk {
namespace {

using namespace std::chrono_literals;

// An environment of a few variables.
GetEnv environment(std::map<std::string, std::string> vars) {
  // The closure owns the map, so the returned pointers stay valid as long as the closure does. An
  // unset variable gives nullptr, which differs from one set to empty text.
  return [vars = std::move(vars)](const char *name) -> const char * {
    const auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// A datagram socket bound to `text` (a path or "@name"), as the manager's.
class Listener {
public:
  explicit Listener(const std::string &text) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto a = parseNotifyAddress(text);
    // The address goes through the same parser the notifier uses. A refused address or a failed
    // socket leaves bound_ false, which tests must check before they rely on next().
    bound_ = fd_ >= 0 && a &&
             ::bind(fd_, reinterpret_cast<const sockaddr *>(&a->address),
                    a->length) == 0;
  }
  ~Listener() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool bound() const { return bound_; }
  // The next datagram, or "" when none is waiting.
  std::string next() const {
    char buffer[256];
    // MSG_DONTWAIT returns at once when the queue is empty, so a test can check that nothing more
    // was sent. One call takes one datagram, and text beyond 256 bytes would be cut off.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }

private:
  int fd_ = -1;
  bool bound_ = false;
};

// A path counts with its closing NUL: 29 characters give 30. An abstract name has no NUL at the
// end, and its '@' takes the place of the leading one, so 36 characters give 36. This is why a
// path may have room - 1 characters but an abstract name may have room.
TEST(SystemdNotifierTest, AddressForms) {
  const std::size_t base = offsetof(sockaddr_un, sun_path);
  const std::size_t room = sizeof(sockaddr_un{}.sun_path);
  const struct {
    std::string text;
    bool usable;
    std::size_t length; // of the address, when usable
  } kCases[] = {
      {"/run/user/1000/systemd/notify", true, base + 30},
      {"@/org/freedesktop/systemd1/notify/42", true, base + 36},
      {"/" + std::string(room - 2, 'p'), true, base + room},
      {"/" + std::string(room - 1, 'p'), false, 0}, // no room for the NUL
      {"@" + std::string(room - 1, 'a'), true, base + room},
      {"@" + std::string(room, 'a'), false, 0},
      {"", false, 0},
      {"@", false, 0},
      {"/", false, 0},
      {"run/notify", false, 0},
      {"vsock:2:1234", false, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.text);
    const auto a = parseNotifyAddress(c.text);
    ASSERT_EQ(a.has_value(), c.usable);
    if (!a)
      continue;
    EXPECT_EQ(a->address.sun_family, AF_UNIX);
    EXPECT_EQ(a->length, c.length);
    // An abstract name starts with a NUL in place of the '@'.
    EXPECT_EQ(a->address.sun_path[0], c.text[0] == '@' ? '\0' : '/');
    // Built from a pointer and a length, because an abstract name that fills sun_path has no
    // closing NUL to stop at.
    EXPECT_EQ(std::string(a->address.sun_path + 1, c.text.size() - 1),
              c.text.substr(1));
  }
}

TEST(SystemdNotifierTest, StatesReachTheManagerAtPathsAndAbstractAddresses) {
  testing::TempDir dir;
  // Abstract names live outside the file system, so the temporary directory does not keep them
  // apart. The pid prevents a clash between test runs at the same time.
  const std::string abstractName =
      "@twk-notify-test-" + std::to_string(::getpid());
  for (const std::string &address :
       {(dir.path() / "notify").string(), abstractName}) {
    SCOPED_TRACE(address);
    Listener manager(address);
    ASSERT_TRUE(manager.bound());
    SystemdNotifier notifier(environment({{"NOTIFY_SOCKET", address}}));
    notifier.notify("READY=1");
    notifier.notify("WATCHDOG=1");
    EXPECT_EQ(manager.next(), "READY=1");
    EXPECT_EQ(manager.next(), "WATCHDOG=1");
    EXPECT_EQ(manager.next(), "");
    EXPECT_EQ(notifier.failedSends(), 0u);
  }
}

// failedSends counts attempts that failed. An unset or unusable address means no attempt and
// leaves it at 0, while a valid path with no socket behind it adds one for each of the two calls;
// the first failure does not stop the second attempt.
TEST(SystemdNotifierTest, NothingIsSentWithoutAUsableSocket) {
  testing::TempDir dir;
  // Unset, or an address the notifier cannot use: nothing is attempted.
  for (const GetEnv &env :
       {environment({}), environment({{"NOTIFY_SOCKET", "relative/notify"}})}) {
    SystemdNotifier notifier(env);
    notifier.notify("READY=1");
    EXPECT_EQ(notifier.failedSends(), 0u);
  }
  // A socket nobody listens on: the send fails, and the caller goes on.
  SystemdNotifier gone(
      environment({{"NOTIFY_SOCKET", (dir.path() / "gone").string()}}));
  gone.notify("READY=1");
  gone.notify("STOPPING=1");
  EXPECT_EQ(gone.failedSends(), 2u);
}

// The period is in microseconds, so "30000000" is 30 seconds. Without a pid variable it applies to
// us; with one it must equal our own pid, and an unreadable pid counts as a mismatch. Zero,
// negative, empty or partly numeric periods give nullopt.
TEST(SystemdNotifierTest, WatchdogPeriodIsForThisProcessOnly) {
  const std::string self = std::to_string(::getpid());
  const std::string other = std::to_string(::getpid() + 1);
  const struct {
    const char *name;
    std::map<std::string, std::string> vars;
    std::optional<std::chrono::microseconds> period;
  } kCases[] = {
      {"no variables", {}, std::nullopt},
      {"period, no pid", {{"WATCHDOG_USEC", "30000000"}}, 30s},
      {"period for us",
       {{"WATCHDOG_USEC", "2500"}, {"WATCHDOG_PID", self}},
       2500us},
      {"period for another process",
       {{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", other}},
       std::nullopt},
      {"unreadable pid",
       {{"WATCHDOG_USEC", "30000000"}, {"WATCHDOG_PID", "x"}},
       std::nullopt},
      {"zero period", {{"WATCHDOG_USEC", "0"}}, std::nullopt},
      {"trailing text", {{"WATCHDOG_USEC", "30s"}}, std::nullopt},
      {"negative", {{"WATCHDOG_USEC", "-1"}}, std::nullopt},
      {"empty", {{"WATCHDOG_USEC", ""}}, std::nullopt},
      {"pid alone", {{"WATCHDOG_PID", self}}, std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemdNotifier(environment(c.vars)).watchdogPeriod(), c.period);
  }
}

} // namespace
} // namespace twk
