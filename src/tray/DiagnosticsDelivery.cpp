#include "tray/DiagnosticsDelivery.h"

namespace twk {

std::optional<std::filesystem::path> diagnosticsFilePath(const GetEnv &getEnv) {
  const auto absolute = [&](const char *name) -> std::optional<std::string> {
    const char *v = getEnv(name);
    if (v && v[0] == '/')
      return std::string(v);
    return std::nullopt;
  };
  constexpr const char *kName = "twkhelper-diagnostics.txt";
  if (auto runtime = absolute("XDG_RUNTIME_DIR"))
    return std::filesystem::path(*runtime) / kName;
  if (auto cache = absolute("XDG_CACHE_HOME"))
    return std::filesystem::path(*cache) / kName;
  if (auto home = absolute("HOME"))
    return std::filesystem::path(*home) / ".cache" / kName;
  return std::nullopt;
}

std::string deliverDiagnostics(DesktopSession &desktop,
                               const PrivateFiles &files,
                               const std::optional<std::filesystem::path> &file,
                               std::string_view report) {
  if (const auto tool = desktop.copyToClipboard(report))
    return "Copied to the clipboard (" + *tool + ")";
  if (!file)
    return "No clipboard, and no directory to save the report in";
  if (!files.replace(*file, report, 0600))
    return "No clipboard, and " + file->string() + " could not be written";
  return "Saved to " + file->string();
}

} // namespace twk
