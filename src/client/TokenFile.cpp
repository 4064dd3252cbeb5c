#include "client/TokenFile.h"

#include "support/Utf8.h"

namespace twk {

std::optional<std::string>
tokenFromBytes(const std::optional<std::string> &bytes) {
  if (bytes && bytes->size() <= kMaxTokenFile && utf8::isValid(*bytes)) {
    const auto trimmed = utf8::trimWhitespaceAndNewlines(*bytes);
    if (!trimmed.empty())
      return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> readToken(const PrivateFiles &files,
                                     const std::filesystem::path &file,
                                     bool privateMode) {
  return tokenFromBytes(privateMode
                            ? files.readPrivate(file, kMaxTokenFile + 1).bytes
                            : files.read(file, kMaxTokenFile + 1));
}

} // namespace twk
