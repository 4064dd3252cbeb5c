#include "platform/Log.h"

#include "platform/UniqueFd.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace twk {
namespace {

// After the first line of a quiet spell, how long the thread waits for the
// lines that usually follow it (a connection logs two in a row), so that
// they leave in one write.
constexpr std::chrono::microseconds kGatherWindow{500};

constexpr std::chrono::seconds kConnectionWindow{1};

// Syslog's copy of a line on a terminal carries the program's name.
constexpr std::string_view kSystemTag = "TWKHelper: ";

void appendPrefix(std::string &to, LogPriority priority) {
  to += '<';
  to += static_cast<char>('0' + static_cast<int>(priority));
  to += '>';
}

} // namespace

StandardLog::StandardLog()
    : StandardLog(
          LogSinks{[](int fd, std::string_view bytes) { writeAll(fd, bytes); },
                   nullptr}) {}

StandardLog::StandardLog(LogSinks sinks, std::size_t connectionCapacity,
                         SteadyClock clock)
    : sinks_(std::move(sinks)),
      connectionCapacity_(std::max<std::size_t>(connectionCapacity, 1)),
      clock_(std::move(clock)), thread_([this] { run(); }) {}

StandardLog::~StandardLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StandardLog::out(std::string_view line) {
  push(Stream::out, LogPriority::info, line);
}

void StandardLog::failure(std::string_view line) {
  push(Stream::out, LogPriority::error, line);
}

void StandardLog::err(std::string_view line) {
  push(Stream::err, LogPriority::error, line);
}

void StandardLog::connection(std::string_view line) {
  push(Stream::connection, LogPriority::debug, line);
}

void StandardLog::push(Stream stream, LogPriority priority,
                       std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stream == Stream::connection) {
      const TimePoint now = clock_();
      if (now - windowStart_ >= kConnectionWindow) {
        windowStart_ = now;
        windowLines_ = 0;
      }
      queueLeftOutLocked(now, false);
      if (windowLines_ >= kConnectionLinesPerSecond ||
          queuedConnectionLines_ >= connectionCapacity_) {
        // The count is due when this second ends; the thread wakes then
        // even if no line follows.
        if (leftOut_++ == 0) {
          leftOutDue_ = windowStart_ + kConnectionWindow;
          wake = true;
        }
      } else {
        ++windowLines_;
        ++queuedConnectionLines_;
        wake = queue_.empty();
        queue_.push_back(Line{stream, priority, std::string(line)});
        ++queued_;
      }
    } else if (queue_.size() - queuedConnectionLines_ >= kOwnLineCapacity) {
      ++ownDropped_;
    } else {
      wake = queue_.empty();
      queue_.push_back(Line{stream, priority, std::string(line)});
      ++queued_;
    }
  }
  if (wake)
    wake_.notify_one();
}

void StandardLog::queueLeftOutLocked(TimePoint now, bool force) {
  if (leftOut_ == 0 || (!force && now < leftOutDue_))
    return;
  queue_.push_back(Line{Stream::connection, LogPriority::debug,
                        "[TWKHelper] " + std::to_string(leftOut_) +
                            " connection lines left out"});
  ++queued_;
  leftOut_ = 0;
}

void StandardLog::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  written_.wait(lock, [&] { return done_ >= target; });
}

void StandardLog::run() {
  std::vector<Line> batch;
  std::unique_lock lock(mutex_);
  for (;;) {
    queueLeftOutLocked(clock_(), stopping_);
    if (queue_.empty()) {
      if (stopping_)
        return;
      if (leftOut_ > 0) {
        // Wake when the count is due (checked again on the log's clock).
        const auto until = leftOutDue_ - clock_();
        wake_.wait_for(lock, std::max<std::chrono::steady_clock::duration>(
                                 until, std::chrono::milliseconds(1)));
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    if (!stopping_) {
      lock.unlock();
      std::this_thread::sleep_for(kGatherWindow);
      lock.lock();
    }
    batch.swap(queue_);
    queuedConnectionLines_ = 0;
    const std::uint64_t dropped = std::exchange(ownDropped_, 0);
    lock.unlock();

    const std::size_t written = batch.size();
    if (dropped > 0)
      batch.push_back(Line{Stream::err, LogPriority::error,
                           "[TWKHelper] log queue full: " +
                               std::to_string(dropped) + " lines dropped"});
    writeBatch(batch);
    batch.clear();

    lock.lock();
    done_ += written;
    written_.notify_all();
  }
}

void StandardLog::writeBatch(const std::vector<Line> &batch) {
  std::string out;
  std::string err;
  for (const Line &line : batch) {
    const bool toOut = line.stream == Stream::out;
    std::string &to = toOut ? out : err;
    const bool journal = toOut ? sinks_.outIsJournal : sinks_.errIsJournal;
    if (journal)
      appendPrefix(to, line.priority);
    else if (line.stream == Stream::connection)
      to += kSystemTag;
    to += line.text;
    to += '\n';
    if (line.stream == Stream::connection && sinks_.systemLogger)
      sinks_.systemLogger(line.priority, line.text);
  }
  if (!out.empty())
    sinks_.writer(STDOUT_FILENO, out);
  if (!err.empty())
    sinks_.writer(STDERR_FILENO, err);
}

} // namespace twk
