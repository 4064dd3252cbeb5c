#include "platform/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace twk {
namespace {

// Records every write, and can hold the log's thread inside one.
struct Recorder {
  struct Write {
    int fd;
    std::string bytes;
    bool operator==(const Write &) const = default;
  };

  StandardLog::Writer writer() {
    return [this](int fd, std::string_view bytes) {
      std::unique_lock lock(mutex);
      writes.push_back(Write{fd, std::string(bytes)});
      changed.notify_all();
      changed.wait(lock, [&] { return !stalled; });
    };
  }
  StandardLog::SystemLogger systemLogger() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex);
      systemLines.emplace_back(line);
    };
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

  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  std::vector<Write> writes;
  std::vector<std::string> systemLines;
};

TEST(StandardLog, LinesLoggedTogetherLeaveInOneWritePerStream) {
  Recorder r;
  // Hold the log's thread in a first write, so the next lines are
  // certainly queued together.
  r.stalled = true;
  StandardLog log(r.writer(), r.systemLogger());
  log.out("[TWKHelper] starting");
  r.waitForWrites(1);
  log.system("[TWKHelper] connection received");
  log.system("[TWKHelper] data received: 18 bytes");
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
            (std::vector<std::string>{"[TWKHelper] connection received",
                                      "[TWKHelper] data received: 18 bytes"}));
}

TEST(StandardLog, AStalledStreamDropsAndCountsInsteadOfBlocking) {
  Recorder r;
  r.stalled = true;
  StandardLog log(r.writer(), nullptr, /*capacity=*/4);
  log.err("first");
  r.waitForWrites(1); // the log's thread is now stuck in a write
  for (int i = 0; i < 10; ++i)
    log.err("line " + std::to_string(i));
  r.release();
  log.flush();
  EXPECT_EQ(r.writes, (std::vector<Recorder::Write>{
                          {STDERR_FILENO, "first\n"},
                          {STDERR_FILENO,
                           "line 0\nline 1\nline 2\nline 3\n"
                           "[TWKHelper] log queue full: 6 lines dropped\n"}}));
}

TEST(StandardLog, WritesWhatIsQueuedWhenDestroyed) {
  Recorder r;
  {
    StandardLog log(r.writer(), nullptr);
    log.out("last words");
  }
  EXPECT_EQ(r.writes,
            (std::vector<Recorder::Write>{{STDOUT_FILENO, "last words\n"}}));
}

} // namespace
} // namespace twk
