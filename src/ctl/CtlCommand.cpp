#include "ctl/CtlCommand.h"

#include "ctl/DashboardCommand.h"
#include "ctl/HelperClient.h"
#include "ctl/SnapshotViews.h"
#include "ctl/TerminalSession.h"
#include "settings/SettingsStore.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace twk {
namespace {

int statusFor(FetchError error) {
  switch (error) {
  case FetchError::none:
    return kCtlOk;
  case FetchError::notRunning:
    return kCtlNotRunning;
  case FetchError::tokenUnreadable:
    return kCtlTokenUnreadable;
  case FetchError::tokenRefused:
    return kCtlTokenRefused;
  case FetchError::notFound:
  case FetchError::unexpectedAnswer:
    break;
  }
  return kCtlUnexpectedAnswer;
}

int fail(const CtlContext &c, int status, const std::string &message) {
  c.err << "twkctl: " << message << "\n";
  return status;
}

int usageError(const CtlContext &c, const std::string &message) {
  c.err << "twkctl: " << message << "\n\n" << ctlUsage();
  return kCtlUsage;
}

// The snapshot document, or the status to exit with (message written).
struct Fetched {
  std::optional<SnapshotDocument> document;
  std::string body;
  int status = kCtlOk;
};

Fetched fetchDocument(const HelperClient &client, const CtlContext &c) {
  Fetched f;
  const FetchResult r = client.get("/api/snapshot");
  if (!r) {
    f.status = fail(c, statusFor(r.error), r.message);
    return f;
  }
  ParsedDocument parsed = parseSnapshotDocument(r.body);
  if (!parsed.document) {
    const bool starting = parsed.error == "engine not started";
    f.status = fail(c, starting ? kCtlNotReady : kCtlUnexpectedAnswer,
                    starting ? "the helper has not sampled yet; try again"
                             : parsed.error);
    return f;
  }
  f.document = std::move(parsed.document);
  f.body = r.body;
  return f;
}

// The engine's sampling interval, from the same settings file.
double helperInterval(const CtlContext &c) {
  const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
  SettingsStore settings(*defaults);
  return settings.updateInterval();
}

int watch(const HelperClient &client, const CtlContext &c) {
  if (!::isatty(c.outFd))
    return fail(c, kCtlUsage, "watch needs a terminal");
  // Never faster than five frames a second, whatever the settings say.
  const auto interval = std::chrono::milliseconds(
      static_cast<long>(std::lround(std::max(helperInterval(c), 0.2) * 1000)));
  const std::string title =
      "twkctl watch  127.0.0.1:" + std::to_string(client.port());
  TerminalSession terminal(c.inFd, c.outFd);
  for (;;) {
    const int width = terminal.width();
    const int height = terminal.height();
    const FetchResult r = client.get("/api/snapshot");
    std::string frame;
    if (!r) {
      frame = watchMessageFrame(r.message + "; retrying", width, height, title);
    } else if (ParsedDocument parsed = parseSnapshotDocument(r.body);
               parsed.document) {
      frame = watchFrame(*parsed.document, width, height, title);
    } else {
      frame = watchMessageFrame(parsed.error == "engine not started"
                                    ? "waiting for the first sample"
                                    : parsed.error,
                                width, height, title);
    }
    terminal.write(frame);
    // Until the next refresh; a resize redraws at once.
    for (;;) {
      char key = 0;
      const auto event = terminal.wait(interval, key);
      if (event == TerminalSession::Event::stop)
        return kCtlOk;
      if (event == TerminalSession::Event::key) {
        if (key == 'q' || key == 'Q' || key == 3 /* Ctrl-C */ ||
            key == 4 /* Ctrl-D */)
          return kCtlOk;
        continue;
      }
      break;
    }
  }
}

} // namespace

std::string ctlUsage() {
  return "usage: twkctl COMMAND\n"
         "\n"
         "  snapshot [--pretty]   the snapshot document (JSON), or readable\n"
         "  top [CATEGORY]        the top processes: cpu (default), memory,\n"
         "                        network, disk, gpu or power\n"
         "  diagnostics           the diagnostics report\n"
         "  watch                 a live view; q or Ctrl-C quits\n"
         "  bar [--waybar]        one line for a status bar, or the object\n"
         "                        a waybar custom module reads\n"
         "  dashboard [--no-open] the address of the live page, opened in\n"
         "                        the browser when there is a display\n"
         "\n"
         "Finds the helper as it finds itself: TWK_APP_GROUP_CONTAINER (the\n"
         "token) and TWK_HTTP_PORT.\n"
         "\n"
         "Exit status: 0 done, 2 usage, 3 helper not running, 4 token\n"
         "unreadable, 5 token refused, 6 unexpected answer, 7 helper not\n"
         "sampled yet.\n";
}

int runCtl(const std::vector<std::string> &args, const CtlContext &c) {
  if (args.empty())
    return usageError(c, "no command given");
  const std::string &command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    c.out << ctlUsage();
    return kCtlOk;
  }
  if (command == "--version") {
    c.out << "twkctl " << TWK_VERSION << "\n";
    return kCtlOk;
  }
  const HelperClient client =
      HelperClient::fromEnvironment(c.files, c.containers, c.getEnv);

  if (command == "snapshot") {
    bool pretty = false;
    for (const auto &a : rest) {
      if (a != "--pretty")
        return usageError(c, "snapshot: unknown option " + a);
      pretty = true;
    }
    const Fetched f = fetchDocument(client, c);
    if (!f.document)
      return f.status;
    // The document as the helper sent it, or readable.
    if (pretty)
      c.out << prettySnapshot(*f.document);
    else
      c.out << f.body << "\n";
    return kCtlOk;
  }
  if (command == "top") {
    if (rest.size() > 1)
      return usageError(c, "top takes one category");
    const std::string category = rest.empty() ? "cpu" : rest[0];
    const auto index = processCategoryIndex(category);
    if (!index)
      return usageError(c, "top: unknown category " + category);
    const Fetched f = fetchDocument(client, c);
    if (!f.document)
      return f.status;
    c.out << topTable(*f.document, *index);
    return kCtlOk;
  }
  if (command == "diagnostics") {
    if (!rest.empty())
      return usageError(c, "diagnostics takes no options");
    const FetchResult r = client.get("/api/diagnostics");
    if (!r)
      return fail(c, statusFor(r.error), r.message);
    c.out << r.body;
    if (!r.body.empty() && r.body.back() != '\n')
      c.out << "\n";
    return kCtlOk;
  }
  if (command == "bar") {
    bool waybar = false;
    for (const auto &a : rest) {
      if (a != "--waybar")
        return usageError(c, "bar: unknown option " + a);
      waybar = true;
    }
    const Fetched f = fetchDocument(client, c);
    if (!f.document)
      return f.status;
    c.out << (waybar ? waybarObject(*f.document) : barLine(*f.document))
          << "\n";
    return kCtlOk;
  }
  if (command == "watch") {
    if (!rest.empty())
      return usageError(c, "watch takes no options");
    return watch(client, c);
  }
  if (command == "dashboard") {
    bool open = true;
    for (const auto &a : rest) {
      if (a != "--no-open")
        return usageError(c, "dashboard: unknown option " + a);
      open = false;
    }
    // Only an address the helper will answer is worth printing.
    const FetchResult r = client.get("/api/ping");
    if (!r)
      return fail(c, statusFor(r.error), r.message);
    return showDashboard(client.port(), c, open);
  }
  return usageError(c, "unknown command " + command);
}

} // namespace twk
