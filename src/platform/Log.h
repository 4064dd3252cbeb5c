// Where the helper's log lines go, and at which priority: its own lines
// (startup, passes) at info, failures at error, the per-connection lines at
// debug and capped, so that no peer can flood the log or crowd out the
// helper's own lines.
#pragma once

#include "platform/SteadyClock.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace twk {

// Syslog's numbers, which the journal reads from a "<N>" line prefix.
enum class LogPriority : std::uint8_t { error = 3, info = 6, debug = 7 };

class Log {
public:
  virtual ~Log() = default;
  // One of the helper's own lines: standard output, info.
  virtual void out(std::string_view line) = 0;
  // A failure the helper lives on with: standard output, error.
  virtual void failure(std::string_view line) = 0;
  // A failure that stops startup: standard error, error.
  virtual void err(std::string_view line) = 0;
  // A line about one connection: the system log, debug. Under a flood some
  // are left out and counted.
  virtual void connection(std::string_view line) = 0;
};

// Where a StandardLog's lines leave the process.
struct LogSinks {
  // Writes `bytes` to a descriptor whole (standard output or error).
  using Writer = std::function<void(int fd, std::string_view bytes)>;
  // Sends one line to the system log.
  using SystemLogger =
      std::function<void(LogPriority priority, std::string_view line)>;

  Writer writer;
  // Where connection lines also go; none: standard error only.
  SystemLogger systemLogger;
  // A stream that is the journal's gets each line's priority as a "<N>"
  // prefix (the journal strips it); connection lines on it lose the tag
  // that marks syslog's copy on a terminal.
  bool outIsJournal = false;
  bool errIsJournal = false;
};

// The log's lines, written by a thread of the log's own: a caller only
// queues its line and never waits for a stream, so a stalled reader of
// standard output cannot stop the thread that logs. Lines queued together
// leave in one write per stream, whole lines only, so lines from different
// threads never interleave.
//
// Connection lines are capped: at most kConnectionLinesPerSecond a second,
// and only while fewer than `connectionCapacity` of them wait in the queue
// (a stalled stream). The rest are counted, and at most once a second one
// line, "[TWKHelper] N connection lines left out", says how many. The
// helper's own lines are never left out for them: they have a queue bound
// of their own (kOwnLineCapacity), which only a stream stalled for a very
// long time can reach; past it they are dropped and counted too.
class StandardLog final : public Log {
public:
  using Writer = LogSinks::Writer;
  using SystemLogger = LogSinks::SystemLogger;
  using SteadyClock = twk::SteadyClock;

  static constexpr std::size_t kConnectionLinesPerSecond = 50;
  static constexpr std::size_t kConnectionCapacity = 256;
  static constexpr std::size_t kOwnLineCapacity = 65536;

  // Standard output and error as they are: no system log, no prefixes.
  StandardLog();
  explicit StandardLog(LogSinks sinks,
                       std::size_t connectionCapacity = kConnectionCapacity,
                       SteadyClock clock = std::chrono::steady_clock::now);
  // Writes what is still queued, and the count of lines left out.
  ~StandardLog() override;
  StandardLog(const StandardLog &) = delete;
  StandardLog &operator=(const StandardLog &) = delete;

  void out(std::string_view line) override;
  void failure(std::string_view line) override;
  void err(std::string_view line) override;
  void connection(std::string_view line) override;

  // Returns once every line queued before the call has been written.
  void flush();

private:
  enum class Stream : std::uint8_t { out, err, connection };
  struct Line {
    Stream stream;
    LogPriority priority;
    std::string text;
  };
  using TimePoint = std::chrono::steady_clock::time_point;

  void push(Stream stream, LogPriority priority, std::string_view line);
  // Under the lock: queues the count of left-out lines once it is due (or
  // `force`d).
  void queueLeftOutLocked(TimePoint now, bool force);
  void run();
  void writeBatch(const std::vector<Line> &batch);

  LogSinks sinks_;
  std::size_t connectionCapacity_;
  SteadyClock clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<Line> queue_;
  std::size_t queuedConnectionLines_ = 0; // in queue_
  std::uint64_t queued_ = 0;              // lines ever queued
  std::uint64_t done_ = 0;                // of those, lines written
  std::uint64_t ownDropped_ = 0;          // since the last report
  // The current second of connection lines: when it began, how many were
  // let through; and lines left out since the last count was logged.
  TimePoint windowStart_{};
  std::size_t windowLines_ = 0;
  std::uint64_t leftOut_ = 0;
  TimePoint leftOutDue_{};
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace twk
