#include "platform/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace twk {
namespace {

using namespace std::chrono_literals;

// Records every write, and can hold the log's thread inside one.
struct Recorder {
  struct Write {
    int fd;
    std::string bytes;
    bool operator==(const Write &) const = default;
  };
  struct SystemLine {
    LogPriority priority;
    std::string text;
    bool operator==(const SystemLine &) const = default;
  };

  LogSinks sinks(bool journal = false) {
    LogSinks s;
    s.writer = [this](int fd, std::string_view bytes) {
      std::unique_lock lock(mutex);
      writes.push_back(Write{fd, std::string(bytes)});
      changed.notify_all();
      changed.wait(lock, [&] { return !stalled; });
    };
    s.outIsJournal = journal;
    s.errIsJournal = journal;
    if (!journal)
      s.systemLogger = [this](LogPriority priority, std::string_view line) {
        std::lock_guard lock(mutex);
        systemLines.push_back(SystemLine{priority, std::string(line)});
      };
    return s;
  }
  void waitForWrites(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return writes.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    stalled = false;
    changed.notify_all();
  }
  // Everything written to `fd`, in order.
  std::string written(int fd) {
    std::lock_guard lock(mutex);
    std::string all;
    for (const Write &w : writes)
      if (w.fd == fd)
        all += w.bytes;
    return all;
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  std::vector<Write> writes;
  std::vector<SystemLine> systemLines;
};

// A clock that stands where the test puts it.
struct ManualClock {
  StandardLog::SteadyClock clock() {
    return [this] { return std::chrono::steady_clock::time_point(now.load()); };
  }
  void advance(std::chrono::steady_clock::duration d) { now = now.load() + d; }
  std::atomic<std::chrono::steady_clock::duration> now{
      std::chrono::steady_clock::duration(0)};
};

std::size_t countOf(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The lines left out, summed over every count line in `text`, and how many
// count lines there were.
std::pair<long, int> leftOut(const std::string &text) {
  const std::string what = " connection lines left out\n";
  long sum = 0;
  int lines = 0;
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    const auto start = text.rfind(' ', at - 1) + 1;
    sum += std::stol(text.substr(start, at - start));
    ++lines;
  }
  return {sum, lines};
}

TEST(StandardLog, LinesLoggedTogetherLeaveInOneWritePerStream) {
  Recorder r;
  // Hold the log's thread in a first write, so the next lines are
  // certainly queued together.
  r.stalled = true;
  StandardLog log(r.sinks());
  log.out("[TWKHelper] starting");
  r.waitForWrites(1);
  log.connection("[TWKHelper] connection received");
  log.connection("[TWKHelper] data received: 18 bytes");
  log.out("[TWKHelper] ready");
  r.release();
  log.flush();
  EXPECT_EQ(r.writes,
            (std::vector<Recorder::Write>{
                {STDOUT_FILENO, "[TWKHelper] starting\n"},
                {STDOUT_FILENO, "[TWKHelper] ready\n"},
                {STDERR_FILENO, "TWKHelper: [TWKHelper] connection received\n"
                                "TWKHelper: [TWKHelper] data received: 18 "
                                "bytes\n"}}));
  EXPECT_EQ(r.systemLines,
            (std::vector<Recorder::SystemLine>{
                {LogPriority::debug, "[TWKHelper] connection received"},
                {LogPriority::debug, "[TWKHelper] data received: 18 bytes"}}));
}

// On the journal's streams each kind of line carries its priority; on a
// terminal or a file the lines stay as they are.
TEST(StandardLog, EachKindOfLineCarriesItsPriorityOnTheJournal) {
  const struct {
    bool journal;
    std::string out;
    std::string err;
  } kCases[] = {
      {true, "<6>[TWKHelper] ready\n<3>[TWK] pass failed: x\n",
       "<3>[TWKHelper] App Group gone\n<7>[TWKHelper] connection received\n"},
      {false, "[TWKHelper] ready\n[TWK] pass failed: x\n",
       "[TWKHelper] App Group gone\n"
       "TWKHelper: [TWKHelper] connection received\n"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.journal ? "journal" : "terminal");
    Recorder r;
    {
      StandardLog log(r.sinks(c.journal));
      log.out("[TWKHelper] ready");
      log.failure("[TWK] pass failed: x");
      log.err("[TWKHelper] App Group gone");
      log.connection("[TWKHelper] connection received");
    }
    EXPECT_EQ(r.written(STDOUT_FILENO), c.out);
    EXPECT_EQ(r.written(STDERR_FILENO), c.err);
  }
}

// Past 50 connection lines in a second the rest are counted, and the count
// is one line when the second is over; the helper's own lines pass all the
// while.
TEST(StandardLog, ConnectionLinesAreCappedPerSecondAndCounted) {
  Recorder r;
  ManualClock clock;
  StandardLog log(r.sinks(true), StandardLog::kConnectionCapacity,
                  clock.clock());
  for (int i = 0; i < 120; ++i) {
    log.connection("[TWKHelper] connection received");
    if (i % 40 == 0)
      log.out("[TWKHelper] own " + std::to_string(i));
  }
  clock.advance(999ms);
  log.connection("[TWKHelper] connection received");
  log.flush();
  EXPECT_EQ(countOf(r.written(STDERR_FILENO), "connection received"), 50u);
  EXPECT_EQ(r.written(STDOUT_FILENO), "<6>[TWKHelper] own 0\n"
                                      "<6>[TWKHelper] own 40\n"
                                      "<6>[TWKHelper] own 80\n");

  // The next second: the count of the last one first, then the line.
  clock.advance(1ms);
  log.connection("[TWKHelper] data received: 0 bytes");
  log.flush();
  const std::string err = r.written(STDERR_FILENO);
  EXPECT_TRUE(err.ends_with("<7>[TWKHelper] 71 connection lines left out\n"
                            "<7>[TWKHelper] data received: 0 bytes\n"))
      << err;
}

TEST(StandardLog, TheCountIsLoggedWhenTheSecondEndsWithoutFurtherLines) {
  Recorder r;
  ManualClock clock;
  StandardLog log(r.sinks(true), StandardLog::kConnectionCapacity,
                  clock.clock());
  for (int i = 0; i < 60; ++i)
    log.connection("[TWKHelper] connection received");
  log.flush();
  clock.advance(1s);
  const std::string count = "<7>[TWKHelper] 10 connection lines left out\n";
  std::unique_lock lock(r.mutex);
  ASSERT_TRUE(r.changed.wait_for(lock, 30s, [&] {
    return !r.writes.empty() && r.writes.back().bytes == count;
  }));
}

// A stalled reader of the log and a flood of connections: connection lines
// wait only up to their bound and the rest are counted, while every one of
// the helper's own lines is kept and written in order.
TEST(StandardLog, OwnLinesAreNeverDroppedWhateverConnectionLinesDo) {
  Recorder r;
  ManualClock clock;
  std::string expectedOut = "first\n";
  r.stalled = true;
  {
    StandardLog log(r.sinks(), /*connectionCapacity=*/4, clock.clock());
    log.out("first");
    r.waitForWrites(1); // the log's thread is now stuck in a write
    for (int i = 0; i < 2000; ++i) {
      log.connection("[TWKHelper] connection received");
      clock.advance(10ms); // 100 a second: both bounds are met
      if (i % 100 == 0) {
        const std::string own = "[TWKHelper] own line " + std::to_string(i);
        log.out(own);
        expectedOut += own + "\n";
      }
    }
    r.release();
  }
  EXPECT_EQ(r.written(STDOUT_FILENO), expectedOut);
  const std::string err = r.written(STDERR_FILENO);
  EXPECT_EQ(countOf(err, "connection received"), 4u) << err;
  // Twenty seconds of the clock: a count line for each at most.
  const auto [sum, lines] = leftOut(err);
  EXPECT_EQ(sum, 1996) << err;
  EXPECT_LE(lines, 21) << err;
  EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
}

TEST(StandardLog, WritesWhatIsQueuedWhenDestroyed) {
  Recorder r;
  {
    StandardLog log(r.sinks());
    log.out("last words");
  }
  EXPECT_EQ(r.writes,
            (std::vector<Recorder::Write>{{STDOUT_FILENO, "last words\n"}}));
}

} // namespace
} // namespace twk
