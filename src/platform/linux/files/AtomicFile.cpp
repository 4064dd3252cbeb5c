#include "platform/linux/files/AtomicFile.h"

#include "platform/UniqueFd.h"
#include "support/Hex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace twk {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kSuffixLength = 16;

// The temporary name's prefix for `target`: "." + its name + ".tmp-".
std::string temporaryPrefix(const std::filesystem::path &target) {
  return "." + target.filename().string() + std::string(kTempInfix);
}

std::string randomSuffix() {
  unsigned char raw[8] = {};
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    // Uniqueness is still enforced by O_EXCL; the pid keeps retries apart.
    const auto pid = static_cast<unsigned>(::getpid());
    for (std::size_t i = 0; i < sizeof raw; ++i)
      raw[i] = static_cast<unsigned char>(pid >> (i % 4 * 8));
  }
  std::string s;
  hex::appendBytes(
      s, std::string_view(reinterpret_cast<const char *>(raw), sizeof raw));
  return s;
}

} // namespace

bool writeFileAtomically(const std::filesystem::path &target,
                         std::string_view bytes, mode_t mode) {
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : ".";
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = dir / (temporaryPrefix(target) + randomSuffix());
    fd = ::open(temp.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST)
      return false;
  }
  if (fd < 0)
    return false;
  UniqueFd file(fd);
  // The umask may have narrowed the mode; never let it widen it.
  bool ok = ::fchmod(file.get(), mode) == 0 && writeAll(file.get(), bytes) &&
            ::fsync(file.get()) == 0;
  ok = file.close() && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0)
    ::fsync(dirFd.get());
  return true;
}

void removeStaleTemporaryFiles(const std::filesystem::path &target) {
  const std::filesystem::path dir =
      target.has_parent_path() ? target.parent_path() : ".";
  const std::string prefix = temporaryPrefix(target);
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0)
    return;
  const UniqueDir stream = openDirectoryStream(dirFd.get());
  if (!stream)
    return;
  std::vector<std::string> stale;
  while (const dirent *e = ::readdir(stream.get())) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix) ||
        name.size() != prefix.size() + kSuffixLength ||
        name.substr(prefix.size()).find_first_not_of(hex::kLowerDigits) !=
            std::string_view::npos)
      continue;
    struct stat st {};
    if (::fstatat(dirFd.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      stale.emplace_back(name);
  }
  for (const auto &name : stale)
    ::unlinkat(dirFd.get(), name.c_str(), 0);
}

namespace {

// Opens `path` without following a link there, as a regular file; its
// status in `st`.
UniqueFd openRegularNoFollow(const std::filesystem::path &path,
                             struct stat &st) {
  UniqueFd file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return UniqueFd();
  return file;
}

std::optional<std::string> readUpTo(const UniqueFd &file, std::size_t cap) {
  std::string out;
  char buf[4096];
  while (out.size() < cap) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (out.size() > cap)
    out.resize(cap);
  return out;
}

} // namespace

std::optional<std::string> readFileNoFollow(const std::filesystem::path &path,
                                            std::size_t cap) {
  struct stat st {};
  const UniqueFd file = openRegularNoFollow(path, st);
  if (!file)
    return std::nullopt;
  return readUpTo(file, cap);
}

PrivateContent readPrivateFileNoFollow(const std::filesystem::path &path,
                                       std::size_t cap) {
  struct stat st {};
  const UniqueFd file = openRegularNoFollow(path, st);
  if (!file)
    return {};
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return PrivateContent{std::nullopt, /*exposed=*/true};
  return PrivateContent{readUpTo(file, cap), false};
}

} // namespace twk
