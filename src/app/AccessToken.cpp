#include "app/AccessToken.h"

namespace twk {

TokenChoice chooseToken(const PrivateFiles &files,
                        const std::filesystem::path &containerDirectory,
                        UuidSource &uuids) {
  const auto path = containerDirectory / kTokenFileName;
  // Left behind by a run killed while writing the token.
  files.removeStaleTemporaries(path);
  const PrivateContent content = files.readPrivate(path, kMaxTokenFile + 1);
  if (auto token = tokenFromBytes(content.bytes))
    return TokenChoice{std::move(token), false};
  std::string token = uuids.makeUuid();
  if (!files.replace(path, token, 0600))
    return TokenChoice{std::nullopt, content.exposed};
  return TokenChoice{std::move(token), content.exposed};
}

} // namespace twk
