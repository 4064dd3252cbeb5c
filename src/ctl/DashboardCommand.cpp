#include "ctl/DashboardCommand.h"

#include "client/TokenFile.h"
#include "support/BuildValues.h"

#include <filesystem>

namespace twk {
namespace {

bool isSet(const GetEnv &getEnv, const char *name) {
  const char *value = getEnv ? getEnv(name) : nullptr;
  return value && *value;
}

// Where the redirect page goes: the user's runtime directory (private,
// cleared at logout), else the helper's container, which holds the token
// already.
std::optional<std::filesystem::path> redirectDirectory(const CtlContext &c) {
  const char *runtime = c.getEnv ? c.getEnv("XDG_RUNTIME_DIR") : nullptr;
  if (runtime && *runtime == '/')
    return std::filesystem::path(runtime);
  return c.containers.locate(build::appGroupIdentifier);
}

} // namespace

std::string dashboardAddress(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) +
         "/dashboard#token=" + std::string(token);
}

std::string redirectPage(std::string_view address) {
  // The token is hexadecimal and dashes (a UUID); nothing in the address
  // needs escaping in an attribute.
  const std::string a(address);
  return "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         a + "\">\n<title>TWKHelper</title>\n";
}

int showDashboard(std::uint16_t port, const CtlContext &c, bool open) {
  const auto container = c.containers.locate(build::appGroupIdentifier);
  const auto token =
      container ? readToken(c.files, *container / kTokenFileName, false)
                : std::nullopt;
  if (!token) {
    c.err << "twkctl: cannot read the helper's token\n";
    return kCtlTokenUnreadable;
  }
  const std::string address = dashboardAddress(port, *token);
  c.out << address << "\n";
  c.out.flush();
  if (!open ||
      !(isSet(c.getEnv, "DISPLAY") || isSet(c.getEnv, "WAYLAND_DISPLAY")))
    return kCtlOk;

  const auto directory = redirectDirectory(c);
  const auto page = directory
                        ? std::optional(*directory / "twkctl-dashboard.html")
                        : std::nullopt;
  if (!page || !c.files.replace(*page, redirectPage(address), 0600)) {
    c.err << "twkctl: cannot write the page that opens the dashboard; open "
             "the address above\n";
    return kCtlOk;
  }
  if (!c.openInBrowser || !c.openInBrowser(page->string()))
    c.err << "twkctl: xdg-open did not open a browser; open the address "
             "above\n";
  return kCtlOk;
}

} // namespace twk
