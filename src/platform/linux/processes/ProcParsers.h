// Pure parsers of the procfs files the process stand-ins read: each takes
// the file's text and returns the values it needs, or nothing when the text
// does not have the expected shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// The fields of /proc/PID/stat the listings use. Times are in clock ticks.
struct ProcStat {
  std::string_view comm; // a view into the parsed text
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t starttime = 0; // ticks after boot
  std::uint64_t rssPages = 0;  // resident pages, as statm's second field
  std::uint64_t flags = 0;     // the kernel's PF_* flags of the task
};

// A kernel thread's flag (PF_KTHREAD): it has no descriptors of its own.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// The command name runs from the first "(" to the last ")", so names holding
// spaces or parentheses are kept whole.
std::optional<ProcStat> parseProcStat(std::string_view text);

struct ProcIO {
  std::uint64_t readBytes = 0;
  std::uint64_t writeBytes = 0;
};

// "read_bytes" and "write_bytes" of /proc/PID/io; both must be present.
std::optional<ProcIO> parseProcIO(std::string_view text);

// The CPU time of all CPUs, idle included, in clock ticks: the sum of the
// aggregate "cpu" line of /proc/stat from user to steal. Guest time is left
// out, since the kernel already counts it in user and nice.
std::optional<std::uint64_t> parseProcStatTotalTime(std::string_view text);

// Seconds since boot, the first field of /proc/uptime.
std::optional<double> parseUptime(std::string_view text);

// The last pid handed out in the reader's pid namespace: the fifth field of
// /proc/loadavg ("0.20 0.18 0.12 1/80 11206").
std::optional<std::int32_t> parseLastPid(std::string_view loadavg);

// The thread-group id of /proc/PID/status ("Tgid:"): the pid of the process
// a task belongs to, which differs from a thread's own id.
std::optional<std::int32_t> parseStatusTgid(std::string_view status);

// Appends the socket inodes of a /proc/net table: column `inodeColumn`
// (counted from 0) of every line after the header; entries without a
// socket, inode 0, are left out. The inode is column 9 of tcp, tcp6, udp,
// udp6 and netlink, and column 6 of unix.
void appendSocketInodes(std::string_view table, std::vector<std::uint64_t> &out,
                        int inodeColumn = 9);

// The same for a table fed in pieces of any size, as it is read: a line
// split between two pieces is joined, so memory stays at one piece and one
// line whatever the table's size. A line longer than any table line (its
// inode could not be told) is dropped.
class SocketTableScanner {
public:
  explicit SocketTableScanner(int inodeColumn = 9)
      : inodeColumn_(inodeColumn) {}

  // The inodes of the lines `piece` completes, appended to `out`.
  void feed(std::string_view piece, std::vector<std::uint64_t> &out);
  // The last line, when the table does not end with a line break.
  void finish(std::vector<std::uint64_t> &out);

  static constexpr std::size_t kLongestLine = 1024;

private:
  void line(std::string_view line, std::vector<std::uint64_t> &out);

  int inodeColumn_;
  bool header_ = true;
  bool overlong_ = false;
  std::string partial_;
};

// The inode of an fd link target "socket:[INODE]".
std::optional<std::uint64_t> socketInode(std::string_view linkTarget);

} // namespace twk
