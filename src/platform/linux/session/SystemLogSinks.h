// The real destinations of the helper's log: its standard streams, marked
// with priorities when they are the journal's, and syslog for the
// per-connection lines where there is a syslog socket and standard error
// is not already the journal.
#pragma once

#include "platform/Environment.h"
#include "platform/Log.h"

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace twk {

struct StreamIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const StreamIdentity &) const = default;
};

// JOURNAL_STREAM's value, "DEVICE:INODE" in decimal, as systemd sets it for
// a service whose output goes to the journal; nothing when malformed.
std::optional<StreamIdentity> parseJournalStream(std::string_view text);

// Whether descriptor `fd` is still the journal stream `journalStream`
// names (a descriptor the service redirected elsewhere is not).
bool isJournalStream(int fd, const char *journalStream);

// Standard output and error, checked against JOURNAL_STREAM; syslog as
// described above.
LogSinks systemLogSinks(const GetEnv &getEnv);

} // namespace twk
