#include "platform/linux/session/LinuxAppInfo.h"

#include "platform/linux/files/FileReader.h"
#include "support/BuildValues.h"
#include "support/TextFields.h"
#include "support/Utf8.h"

namespace twk {

LinuxAppInfo::Build LinuxAppInfo::thisBuild() {
  return Build{std::string(build::version), std::string(build::buildId)};
}

LinuxAppInfo::LinuxAppInfo(SystemRoots roots, Build build)
    : roots_(std::move(roots)), build_(std::move(build)) {}

std::optional<std::string>
LinuxAppInfo::bundleString(std::string_view key) const {
  const std::string *value = nullptr;
  if (key == "CFBundleShortVersionString")
    value = &build_.version;
  else if (key == "CFBundleVersion")
    value = &build_.buildId;
  if (!value || value->empty())
    return std::nullopt;
  return *value;
}

std::optional<std::string> LinuxAppInfo::osReleaseValue(std::string_view text,
                                                        std::string_view key) {
  while (!text.empty()) {
    const std::string_view line = text::trim(text::nextLine(text));
    if (line.size() <= key.size() || !line.starts_with(key) ||
        line[key.size()] != '=')
      continue;
    std::string_view raw = line.substr(key.size() + 1);
    char quote = 0;
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
      quote = raw.front();
      raw = raw.substr(1, raw.size() - 2);
    }
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Inside single quotes everything is literal, as in the shell.
      if (raw[i] == '\\' && quote != '\'' && i + 1 < raw.size())
        ++i;
      value += raw[i];
    }
    return value;
  }
  return std::nullopt;
}

std::string LinuxAppInfo::operatingSystemVersionString() const {
  std::string name = "Linux";
  if (const auto text = readFile(roots_.etcPath("os-release"), 64 * 1024)) {
    auto value = osReleaseValue(*text, "PRETTY_NAME");
    if (!value || value->empty())
      value = osReleaseValue(*text, "NAME");
    if (value && !value->empty())
      name = utf8::repair(*value);
  }
  const auto release = readAttribute(roots_.procPath("sys/kernel/osrelease"));
  if (!release || text::trim(*release).empty())
    return name;
  return name + " (kernel " + utf8::repair(text::trim(*release)) + ")";
}

} // namespace twk
