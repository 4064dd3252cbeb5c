#include "platform/Log.h"

#include "platform/UniqueFd.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace twk {
namespace {

// After the first line of a quiet spell, how long the thread waits for the
// lines that usually follow it (a connection logs two in a row), so that
// they leave in one write.
constexpr std::chrono::microseconds kGatherWindow{500};

constexpr std::string_view kSystemTag = "TWKHelper: ";

bool isSocket(const char *path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether standard error is the journal's stream: systemd names it in
// JOURNAL_STREAM as "DEVICE:INODE".
bool stderrIsJournal() {
  const char *stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr)
    return false;
  unsigned long long dev = 0;
  unsigned long long ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
    return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

StandardLog::SystemLogger realSystemLogger() {
  // Without a listening socket every syslog(3) call would try to connect
  // again; the copy on standard error is then the only one.
  if (stderrIsJournal() || !isSocket(_PATH_LOG))
    return nullptr;
  ::openlog("TWKHelper", LOG_NDELAY, LOG_USER);
  return [](std::string_view line) {
    ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
  };
}

} // namespace

StandardLog::StandardLog()
    : StandardLog([](int fd, std::string_view bytes) { writeAll(fd, bytes); },
                  realSystemLogger()) {}

StandardLog::StandardLog(Writer writer, SystemLogger systemLogger,
                         std::size_t capacity)
    : writer_(std::move(writer)), systemLogger_(std::move(systemLogger)),
      capacity_(capacity > 0 ? capacity : 1), thread_([this] { run(); }) {}

StandardLog::~StandardLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StandardLog::out(std::string_view line) { push(Stream::out, line); }

void StandardLog::err(std::string_view line) { push(Stream::err, line); }

void StandardLog::system(std::string_view line) { push(Stream::system, line); }

void StandardLog::push(Stream stream, std::string_view line) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    first = queue_.empty();
    queue_.push_back(Line{stream, std::string(line)});
    ++queued_;
  }
  if (first)
    wake_.notify_one();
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
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty() && stopping_)
      return;
    if (!stopping_) {
      lock.unlock();
      std::this_thread::sleep_for(kGatherWindow);
      lock.lock();
    }
    batch.swap(queue_);
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    lock.unlock();

    if (dropped > 0)
      batch.push_back(Line{Stream::err, "[TWKHelper] log queue full: " +
                                            std::to_string(dropped) +
                                            " lines dropped"});
    const std::size_t written = batch.size() - (dropped > 0 ? 1 : 0);
    writeBatch(batch);
    batch.clear();

    lock.lock();
    done_ += written;
    written_.notify_all();
  }
}

void StandardLog::writeBatch(std::vector<Line> &batch) {
  std::string out;
  std::string err;
  for (const Line &line : batch) {
    std::string &to = line.stream == Stream::out ? out : err;
    // The system log's copy on standard error carries its tag.
    if (line.stream == Stream::system)
      to += kSystemTag;
    to += line.text;
    to += '\n';
    if (line.stream == Stream::system && systemLogger_)
      systemLogger_(line.text);
  }
  if (!out.empty())
    writer_(STDOUT_FILENO, out);
  if (!err.empty())
    writer_(STDERR_FILENO, err);
}

} // namespace twk
