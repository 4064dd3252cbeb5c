// Both HTTP clients keep one worker thread; with nothing to do it must
// sleep until work arrives, not wake on a timer. Instead of watching the
// thread over a stretch of real time, the test reads the system call the
// idle worker is blocked in and checks that the wait has no time limit.
#include "platform/linux/network/CurlHTTPClient.h"
#include "platform/linux/network/ProcessHTTPClient.h"
#include "testkit/HTTPSFixture.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;

enum class Blocked { elsewhere, untimed, timed, gone };

// System call numbers of the waits an idle worker may sleep in.
struct WaitCalls {
  long futex, poll, ppoll, epollWait, epollPwait;
};
#if defined(__x86_64__)
constexpr std::optional<WaitCalls> kWaitCalls =
    WaitCalls{202, 7, 271, 232, 281};
#elif defined(__aarch64__)
constexpr std::optional<WaitCalls> kWaitCalls = WaitCalls{98, -1, 73, -1, 22};
#else
constexpr std::optional<WaitCalls> kWaitCalls = std::nullopt;
#endif

// What the thread is blocked in, from /proc/self/task/TID/syscall ("running",
// or the call's number and its six arguments).
Blocked blockedIn(const std::string &tid) {
  std::ifstream file("/proc/self/task/" + tid + "/syscall");
  std::string line;
  if (!std::getline(file, line))
    return Blocked::gone;
  std::istringstream words(line);
  std::vector<std::uint64_t> values;
  for (std::string word; words >> word;) {
    std::uint64_t v = 0;
    const bool hex = word.starts_with("0x");
    const char *first = word.data() + (hex ? 2 : 0);
    if (std::from_chars(first, word.data() + word.size(), v, hex ? 16 : 10)
            .ec != std::errc())
      return Blocked::elsewhere; // "running", or not in a system call
    values.push_back(v);
  }
  if (values.size() < 7)
    return Blocked::elsewhere;
  const long call = static_cast<long>(values[0]);
  const auto arg = [&](int i) { return values[static_cast<std::size_t>(i)]; };
  const auto asInt = [](std::uint64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  };
  const WaitCalls &w = *kWaitCalls;
  if (call == w.futex) {
    const auto op = arg(2) & ~std::uint64_t{128 | 256}; // private, realtime
    if (op != 0 && op != 9) // FUTEX_WAIT, FUTEX_WAIT_BITSET
      return Blocked::elsewhere;
    return arg(4) == 0 ? Blocked::untimed : Blocked::timed;
  }
  if (call == w.poll)
    return asInt(arg(3)) < 0 ? Blocked::untimed : Blocked::timed;
  if (call == w.ppoll)
    return arg(3) == 0 ? Blocked::untimed : Blocked::timed;
  if (call == w.epollWait || call == w.epollPwait)
    return asInt(arg(4)) < 0 ? Blocked::untimed : Blocked::timed;
  return Blocked::elsewhere;
}

template <class Client> struct ClientOptions;
template <> struct ClientOptions<CurlHTTPClient> {
  static CurlHTTPClient::Options trusting(const testing::LocalHTTPSServer &s) {
    CurlHTTPClient::Options o;
    o.caFile = s.certificateFile().string();
    o.ignoreEnvironmentProxy = true;
    return o;
  }
};
template <> struct ClientOptions<ProcessHTTPClient> {
  static ProcessHTTPClient::Options
  trusting(const testing::LocalHTTPSServer &s) {
    ProcessHTTPClient::Options o;
    o.transfer.caFile = s.certificateFile().string();
    o.transfer.ignoreEnvironmentProxy = true;
    o.fetchBinary = TWK_FETCH_BINARY;
    return o;
  }
};

template <class Client> struct IdleHTTPWorker : testing::HTTPSFixture {};

using Clients = ::testing::Types<CurlHTTPClient, ProcessHTTPClient>;
TYPED_TEST_SUITE(IdleHTTPWorker, Clients);

TYPED_TEST(IdleHTTPWorker, SleepsWithoutATimeLimitUntilThereIsWork) {
  if (!kWaitCalls)
    GTEST_SKIP() << "no table of wait system calls for this architecture";
  const auto before = testing::threadIds();
  TypeParam client(ClientOptions<TypeParam>::trusting(this->server));
  client.send(this->get(), this->done.completion());
  ASSERT_TRUE(this->done.waitFor(1, testing::kHTTPSWait));
  std::vector<std::string> workers;
  for (const auto &id : testing::threadIds())
    if (!before.contains(id))
      workers.push_back(id);
  ASSERT_FALSE(workers.empty());

  // Each new thread still there settles, once its round is done, into a
  // wait without a time limit. A timed wait never does, and fails the test
  // at the deadline.
  for (const auto &id : workers) {
    const auto until = std::chrono::steady_clock::now() + testing::kHTTPSWait;
    Blocked state = blockedIn(id);
    while (state != Blocked::untimed && state != Blocked::gone &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
      state = blockedIn(id);
    }
    EXPECT_TRUE(state == Blocked::untimed || state == Blocked::gone)
        << "thread " << id << " is "
        << (state == Blocked::timed ? "in a timed wait" : "not waiting");
  }

  // And work still wakes it.
  client.send(this->get(), this->done.completion());
  EXPECT_TRUE(this->done.waitFor(2, testing::kHTTPSWait));
}

} // namespace
} // namespace twk
