#include "platform/linux/session/SystemLogSinks.h"

#include "platform/UniqueFd.h"
#include "support/ParseNumber.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace twk {
namespace {

bool isSocket(const char *path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

int syslogPriority(LogPriority priority) {
  switch (priority) {
  case LogPriority::error:
    return LOG_ERR;
  case LogPriority::info:
    return LOG_INFO;
  case LogPriority::debug:
    return LOG_DEBUG;
  }
  return LOG_INFO;
}

} // namespace

std::optional<StreamIdentity> parseJournalStream(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  const auto device = parseWhole<dev_t>(text.substr(0, colon));
  const auto inode = parseWhole<ino_t>(text.substr(colon + 1));
  if (!device || !inode)
    return std::nullopt;
  return StreamIdentity{*device, *inode};
}

bool isJournalStream(int fd, const char *journalStream) {
  if (journalStream == nullptr)
    return false;
  const auto identity = parseJournalStream(journalStream);
  struct stat st {};
  return identity && ::fstat(fd, &st) == 0 &&
         *identity == StreamIdentity{st.st_dev, st.st_ino};
}

LogSinks systemLogSinks(const GetEnv &getEnv) {
  const char *journal = getEnv ? getEnv("JOURNAL_STREAM") : nullptr;
  LogSinks sinks;
  sinks.writer = [](int fd, std::string_view bytes) { writeAll(fd, bytes); };
  sinks.outIsJournal = isJournalStream(STDOUT_FILENO, journal);
  sinks.errIsJournal = isJournalStream(STDERR_FILENO, journal);
  // Under the journal the line on standard error is the system log's entry.
  // Without a listening socket every syslog(3) call would try to connect
  // again; the copy on standard error is then the only one.
  if (!sinks.errIsJournal && isSocket(_PATH_LOG)) {
    ::openlog("TWKHelper", LOG_NDELAY, LOG_USER);
    sinks.systemLogger = [](LogPriority priority, std::string_view line) {
      ::syslog(syslogPriority(priority), "%.*s", static_cast<int>(line.size()),
               line.data());
    };
  }
  return sinks;
}

} // namespace twk
