#include "platform/linux/processes/ProcParsers.h"

#include "support/ParseNumber.h"
#include "support/TextFields.h"

#include <cstring>

namespace twk {
namespace {

// Fields of procfs text are separated by spaces, tabs and line breaks.
std::string_view nextField(std::string_view &s) {
  return text::nextFieldAcrossLines(s);
}

} // namespace

std::optional<ProcStat> parseProcStat(std::string_view text) {
  const auto open = text.find('(');
  // The last ")" is near the start of a line of a few hundred bytes:
  // memrchr looks at many bytes at a time where rfind takes them one by
  // one, which was most of this parse.
  const void *last =
      text.empty() ? nullptr : ::memrchr(text.data(), ')', text.size());
  const auto close = last ? static_cast<std::size_t>(
                                static_cast<const char *>(last) - text.data())
                          : std::string_view::npos;
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open)
    return std::nullopt;
  ProcStat stat;
  stat.comm = text.substr(open + 1, close - open - 1);
  // Fields after the name, counted from the state (field 3 of the file),
  // in one pass: a field is only parsed when it is wanted. Read for every
  // process at every tick.
  const struct {
    int index;
    std::uint64_t *into;
  } kWanted[] = {{6, &stat.flags},
                 {11, &stat.utime},
                 {12, &stat.stime},
                 {19, &stat.starttime},
                 {21, &stat.rssPages}};
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  const char *p = text.data() + close + 1;
  const char *const end = text.data() + text.size();
  int index = 0;
  for (const auto &wanted : kWanted) {
    for (;; ++index) {
      while (p != end && blank(*p))
        ++p;
      if (p == end)
        return std::nullopt;
      const char *const start = p;
      while (p != end && !blank(*p))
        ++p;
      if (index == wanted.index) {
        const auto value = parseWhole<std::uint64_t>(
            std::string_view(start, static_cast<std::size_t>(p - start)));
        if (!value)
          return std::nullopt;
        *wanted.into = *value;
        ++index;
        break;
      }
    }
  }
  return stat;
}

std::optional<std::uint64_t> parseProcStatTotalTime(std::string_view text) {
  // The aggregate line comes first.
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (nextField(line) != "cpu")
    return std::nullopt;
  // user nice system idle [iowait irq softirq steal guest guest_nice]:
  // kernels older than 2.6 stop after idle.
  constexpr int kSummed = 8;
  std::uint64_t total = 0;
  int n = 0;
  for (; n < kSummed; ++n) {
    const auto field = nextField(line);
    if (field.empty())
      break;
    const auto value = parseWhole<std::uint64_t>(field);
    if (!value)
      return std::nullopt;
    total += *value;
  }
  if (n < 4)
    return std::nullopt;
  return total;
}

std::optional<ProcIO> parseProcIO(std::string_view text) {
  std::optional<std::uint64_t> readBytes, writeBytes;
  while (!text.empty()) {
    const std::string_view line = text::nextLine(text);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const auto key = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (key == "read_bytes")
      readBytes = parseWhole<std::uint64_t>(nextField(value));
    else if (key == "write_bytes")
      writeBytes = parseWhole<std::uint64_t>(nextField(value));
  }
  if (!readBytes || !writeBytes)
    return std::nullopt;
  return ProcIO{*readBytes, *writeBytes};
}

std::optional<double> parseUptime(std::string_view text) {
  return parseWhole<double>(nextField(text));
}

std::optional<std::int32_t> parseLastPid(std::string_view loadavg) {
  std::string_view field;
  for (int i = 0; i < 5; ++i)
    field = nextField(loadavg);
  const auto pid = parseWhole<std::int32_t>(field);
  if (!pid || *pid < 0)
    return std::nullopt;
  return pid;
}

std::optional<std::int32_t> parseStatusTgid(std::string_view status) {
  while (!status.empty()) {
    std::string_view line = text::nextLine(status);
    if (!line.starts_with("Tgid:"))
      continue;
    line.remove_prefix(5);
    return parseWhole<std::int32_t>(nextField(line));
  }
  return std::nullopt;
}

void appendSocketInodes(std::string_view table, std::vector<std::uint64_t> &out,
                        int inodeColumn) {
  SocketTableScanner scanner(inodeColumn);
  scanner.feed(table, out);
  scanner.finish(out);
}

void SocketTableScanner::line(std::string_view line,
                              std::vector<std::uint64_t> &out) {
  if (header_) {
    header_ = false;
    return;
  }
  std::string_view field;
  for (int i = 0; i <= inodeColumn_; ++i)
    field = text::nextField(line);
  if (const auto inode = parseWhole<std::uint64_t>(field); inode && *inode != 0)
    out.push_back(*inode);
}

void SocketTableScanner::feed(std::string_view piece,
                              std::vector<std::uint64_t> &out) {
  while (!piece.empty()) {
    const auto nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      if (partial_.size() + piece.size() > kLongestLine) {
        overlong_ = true;
        partial_.clear();
      } else {
        partial_.append(piece);
      }
      return;
    }
    const std::string_view head = piece.substr(0, nl);
    piece.remove_prefix(nl + 1);
    if (overlong_) {
      // The rest of a line already given up on; it still ends a line.
      overlong_ = false;
      partial_.clear();
      header_ = false;
    } else if (partial_.empty()) {
      line(head, out);
    } else {
      partial_.append(head);
      line(partial_, out);
      partial_.clear();
    }
  }
}

void SocketTableScanner::finish(std::vector<std::uint64_t> &out) {
  if (!partial_.empty() && !overlong_)
    line(partial_, out);
  partial_.clear();
  overlong_ = false;
}

std::optional<std::uint64_t> socketInode(std::string_view linkTarget) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!linkTarget.starts_with(kPrefix) || !linkTarget.ends_with(']'))
    return std::nullopt;
  return parseWhole<std::uint64_t>(linkTarget.substr(
      kPrefix.size(), linkTarget.size() - kPrefix.size() - 1));
}

} // namespace twk
