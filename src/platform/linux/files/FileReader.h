// Reading procfs and sysfs: files are read to end of file with a size cap
// (their reported sizes are unreliable) and a missing or unreadable file is
// absent, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

inline constexpr std::size_t kDefaultReadCap = 4u << 20;

// The whole file, at most `cap` bytes; nothing when it cannot be opened or
// read, or is not a regular file (a FIFO or device reads as absent).
std::optional<std::string> readFile(const std::filesystem::path &path,
                                    std::size_t cap = kDefaultReadCap);

// Like readFile, into a caller-owned buffer that is reused between calls
// (the hot sampling paths read the same files every second).
bool readFileInto(const std::filesystem::path &path, std::string &buffer,
                  std::size_t cap = kDefaultReadCap);

// Reads the kernel file open as `fd` again from its start into `buffer`
// (replacing what it held), at most `cap` bytes: procfs and sysfs render a
// file afresh for a read at offset 0, so a held file gives the current
// value. A read shorter than asked is the end. False, with `buffer` empty,
// when a read fails.
bool rereadFromStart(int fd, std::string &buffer, std::size_t cap);

// The first line of a sysfs attribute without its line break.
std::optional<std::string> readAttribute(const std::filesystem::path &path);

// A sysfs attribute holding one decimal integer.
std::optional<std::int64_t>
readIntegerAttribute(const std::filesystem::path &path);

// Names of the entries of a directory (without "." and ".."), in the order
// the file system lists them; empty when the directory cannot be read.
std::vector<std::string> listDirectory(const std::filesystem::path &path);

// The target of a symbolic link; nothing when it is not one.
std::optional<std::string> readLink(const std::filesystem::path &path);

} // namespace twk
