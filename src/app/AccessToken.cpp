#include "app/AccessToken.h"

#include "support/Utf8.h"

namespace twk {
namespace {
// Far more than any token; a larger file is not one of ours.
constexpr std::size_t kMaxTokenFile = 64 * 1024;
} // namespace

namespace {
std::optional<std::string> tokenText(const std::optional<std::string> &bytes) {
  if (bytes && bytes->size() <= kMaxTokenFile && utf8::isValid(*bytes)) {
    const auto trimmed = utf8::trimWhitespaceAndNewlines(*bytes);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  return std::nullopt;
}
} // namespace

std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode) {
  return tokenText(privateMode
                       ? files.readPrivate(file, kMaxTokenFile + 1).bytes
                       : files.read(file, kMaxTokenFile + 1));
}

TokenChoice chooseToken(const PrivateFiles &files,
                        const std::filesystem::path &containerDirectory,
                        UuidSource &uuids) {
  const auto path = containerDirectory / kTokenFileName;
  // Left behind by a run killed while writing the token.
  files.removeStaleTemporaries(path);
  const PrivateContent content = files.readPrivate(path, kMaxTokenFile + 1);
  if (auto token = tokenText(content.bytes))
    return TokenChoice{std::move(token), false};
  std::string token = uuids.makeUuid();
  if (!files.replace(path, token, 0600))
    return TokenChoice{std::nullopt, content.exposed};
  return TokenChoice{std::move(token), content.exposed};
}

} // namespace twk
