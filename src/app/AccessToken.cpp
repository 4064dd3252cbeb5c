#include "app/AccessToken.h"

#include "support/Utf8.h"

namespace twk {
namespace {
// Far more than any token; a larger file is not one of ours.
constexpr std::size_t kMaxTokenFile = 64 * 1024;
} // namespace

std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode) {
  if (auto bytes = files.read(file, kMaxTokenFile + 1, privateMode);
      bytes && bytes->size() <= kMaxTokenFile && utf8::isValid(*bytes)) {
    const auto trimmed = utf8::trimWhitespaceAndNewlines(*bytes);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  return std::nullopt;
}

std::string chooseToken(const PrivateFiles &files,
                        const std::filesystem::path &containerDirectory,
                        UuidSource &uuids) {
  const auto path = containerDirectory / kTokenFileName;
  // Left behind by a run killed while writing the token.
  files.removeStaleTemporaries(path);
  if (auto token = readToken(files, path, /*privateMode=*/true))
    return *token;
  std::string token = uuids.makeUuid();
  (void)files.replace(path, token, 0600);
  return token;
}

} // namespace twk
