// Where the helper's log lines go: standard output, standard error, and the
// system log (which also copies its lines to standard error).
#pragma once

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

class Log {
public:
  virtual ~Log() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
  virtual void system(std::string_view line) = 0;
};

// The process's real streams and syslog, written by a thread of the log's
// own: a caller only queues its line and never waits for a stream, so a
// stalled reader of standard error cannot stop the thread that logs. Lines
// queued together leave in one write per stream, whole lines only, so lines
// from different threads never interleave. When the queue is full, lines
// are dropped and counted, and the count is logged once the queue drains.
//
// System lines go to standard error, and to the syslog socket only when
// there is one and standard error is not already the journal's stream
// (under systemd, standard error is how they reach the journal).
class StandardLog final : public Log {
public:
  // Writes `bytes` to a descriptor whole (standard output or error).
  using Writer = std::function<void(int fd, std::string_view bytes)>;
  // Sends one line to the system log.
  using SystemLogger = std::function<void(std::string_view line)>;

  static constexpr std::size_t kQueueCapacity = 1024;

  // The real streams; syslog as described above.
  StandardLog();
  // For tests: where the lines go, and how many may wait.
  StandardLog(Writer writer, SystemLogger systemLogger,
              std::size_t capacity = kQueueCapacity);
  // Writes what is still queued.
  ~StandardLog() override;
  StandardLog(const StandardLog &) = delete;
  StandardLog &operator=(const StandardLog &) = delete;

  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void system(std::string_view line) override;

  // Returns once every line queued before the call has been written.
  void flush();

private:
  enum class Stream : std::uint8_t { out, err, system };
  struct Line {
    Stream stream;
    std::string text;
  };

  void push(Stream stream, std::string_view line);
  void run();
  void writeBatch(std::vector<Line> &batch);

  Writer writer_;
  SystemLogger systemLogger_;
  std::size_t capacity_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::vector<Line> queue_;
  std::uint64_t queued_ = 0;  // lines ever queued
  std::uint64_t done_ = 0;    // of those, lines written
  std::uint64_t dropped_ = 0; // since the last report
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace twk
