#include "ctl/CtlCommand.h"

#include "client/HelperPort.h"
#include "ctl/BarCommand.h"
#include "ctl/DashboardCommand.h"
#include "ctl/SnapshotViews.h"
#include "ctl/WatchCommand.h"
#include "support/BuildValues.h"
#include "support/ParseNumber.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace twk {
namespace {

struct CommandHelp {
  std::string_view name;
  std::string_view usage;
};

constexpr CommandHelp kCommands[] = {
    {"snapshot", "usage: twkctl snapshot [--pretty]\n"
                 "\n"
                 "The snapshot document as the helper sends it (JSON), or\n"
                 "readable with --pretty.\n"},
    {"top", "usage: twkctl top [CATEGORY]\n"
            "\n"
            "The top processes of one category: cpu (default), memory,\n"
            "network, disk, gpu or power.\n"},
    {"diagnostics", "usage: twkctl diagnostics\n"
                    "\n"
                    "The helper's diagnostics report.\n"},
    {"watch", "usage: twkctl watch\n"
              "\n"
              "A live view at the helper's update interval; q or Ctrl-C\n"
              "quits.\n"},
    {"bar",
     "usage: twkctl bar [--follow] [--waybar | --i3bar]\n"
     "\n"
     "The menu bar's line: the metrics enabled in the settings, in their\n"
     "order, units and language.\n"
     "\n"
     "  --follow   keep running and print a new line at each of the\n"
     "             helper's updates; while the helper is down, a short\n"
     "             down line, retried every 0.5 s to 5 s\n"
     "  --waybar   a JSON object for a waybar custom module (text, tooltip,\n"
     "             class, percentage); with the helper down, class\n"
     "             \"disconnected\", exit status 0\n"
     "  --i3bar    the i3bar protocol for swaybar and i3bar (always "
     "follows)\n"},
    {"dashboard", "usage: twkctl dashboard [--no-open]\n"
                  "\n"
                  "Prints the address of the helper's live page, with the\n"
                  "token in its fragment, and opens it with xdg-open when\n"
                  "DISPLAY or WAYLAND_DISPLAY is set.\n"
                  "\n"
                  "  --no-open  only print the address\n"},
};

std::optional<std::string_view> commandUsage(std::string_view name) {
  for (const auto &c : kCommands)
    if (c.name == name)
      return c.usage;
  return std::nullopt;
}

int fail(const CtlContext &c, int status, const std::string &message) {
  c.err << "twkctl: " << message << "\n";
  return status;
}

int usageError(const CtlContext &c, const std::string &message,
               std::string_view usage) {
  c.err << "twkctl: " << message << "\n\n" << usage;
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
    f.status = fail(c, ctlStatusFor(r.error), r.message);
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

bool isHelpFlag(std::string_view a) { return a == "--help" || a == "-h"; }

// A request deadline in seconds: positive, finite, at most a day.
std::optional<std::chrono::milliseconds> deadlineFrom(std::string_view text) {
  const auto seconds = parseWhole<double>(text);
  if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0) ||
      *seconds > 86400)
    return std::nullopt;
  return std::chrono::milliseconds(
      std::max<long long>(1, std::llround(*seconds * 1000)));
}

} // namespace

int ctlStatusFor(FetchError error) {
  switch (error) {
  case FetchError::none:
    return kCtlOk;
  case FetchError::notRunning:
  case FetchError::timedOut:
  case FetchError::interrupted:
  case FetchError::busy:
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

std::string ctlUsage() {
  return "usage: twkctl [--timeout SECONDS] COMMAND [OPTIONS]\n"
         "       twkctl --help | --version | COMMAND --help\n"
         "\n"
         "  snapshot [--pretty]   the snapshot document (JSON), or readable\n"
         "  top [CATEGORY]        the top processes: cpu (default), memory,\n"
         "                        network, disk, gpu or power\n"
         "  diagnostics           the diagnostics report\n"
         "  watch                 a live view; q or Ctrl-C quits\n"
         "  bar [--follow] [--waybar | --i3bar]\n"
         "                        the menu bar's line for a status bar, once\n"
         "                        or at each update\n"
         "  tray                  an item in the desktop's tray, until Quit\n"
         "  dashboard [--no-open] the address of the live page, opened in\n"
         "                        the browser when there is a display\n"
         "\n"
         "  --timeout SECONDS     the deadline of each request (default 2),\n"
         "                        before or after the command\n"
         "\n"
         "Finds the helper as it finds itself: TWK_APP_GROUP_CONTAINER (the\n"
         "token), TWK_HTTP_PORT and TWK_DEFAULTS_FILE (the settings).\n"
         "\n"
         "Exit status: 0 done, 2 usage or configuration error, 3 helper not\n"
         "running or not answering, 4 token unreadable, 5 token refused,\n"
         "6 unexpected answer, 7 helper not sampled yet.\n";
}

std::string ctlUsage(std::string_view command) {
  const auto usage = commandUsage(command);
  return usage ? std::string(*usage) : ctlUsage();
}

int runCtl(const std::vector<std::string> &all, const CtlContext &c) {
  // --timeout may come anywhere; everything else belongs to the command.
  std::vector<std::string> args;
  std::chrono::milliseconds deadline = kDefaultRequestDeadline;
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string_view a = all[i];
    std::optional<std::string_view> value;
    if (a == "--timeout") {
      if (i + 1 == all.size())
        return usageError(c, "--timeout needs a number of seconds", ctlUsage());
      value = all[++i];
    } else if (a.starts_with("--timeout=")) {
      value = a.substr(10);
    }
    if (!value) {
      args.push_back(all[i]);
      continue;
    }
    const auto d = deadlineFrom(*value);
    if (!d)
      return usageError(c,
                        "--timeout " + std::string(*value) +
                            ": not a number of seconds above 0",
                        ctlUsage());
    deadline = *d;
  }

  if (args.empty())
    return usageError(c, "no command given", ctlUsage());
  const std::string &command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (isHelpFlag(command) || command == "help") {
    c.out << (rest.empty() ? ctlUsage() : ctlUsage(rest[0]));
    return kCtlOk;
  }
  if (command == "--version") {
    c.out << "twkctl " << build::version << "\n";
    return kCtlOk;
  }
  const auto usage = commandUsage(command);
  if (!usage)
    return usageError(c, "unknown command " + command, ctlUsage());
  if (std::any_of(rest.begin(), rest.end(),
                  [](const std::string &a) { return isHelpFlag(a); })) {
    c.out << *usage;
    return kCtlOk;
  }

  // A port that is not one is the user's configuration, not a helper that
  // is down.
  const PortSetting port = helperPortFromEnvironment(c.getEnv);
  if (!port.ok())
    return fail(c, kCtlUsage, port.error);
  const HelperClient client =
      HelperClient::inContainer(c.files, c.containers, port.port, deadline);

  if (command == "snapshot") {
    bool pretty = false;
    for (const auto &a : rest) {
      if (a != "--pretty")
        return usageError(c, "snapshot: unknown option " + a, *usage);
      pretty = true;
    }
    const Fetched f = fetchDocument(client, c);
    if (!f.document)
      return f.status;
    // The document as the helper sent it, or readable.
    if (pretty) {
      const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
      c.out << prettySnapshot(*f.document, DisplaySettings::load(*defaults),
                              systemLocalTime);
    } else {
      c.out << f.body << "\n";
    }
    return kCtlOk;
  }
  if (command == "top") {
    if (rest.size() > 1)
      return usageError(c, "top takes one category", *usage);
    const std::string category = rest.empty() ? "cpu" : rest[0];
    const auto index = processCategoryIndex(category);
    if (!index)
      return usageError(c, "top: unknown category " + category, *usage);
    const Fetched f = fetchDocument(client, c);
    if (!f.document)
      return f.status;
    c.out << topTable(*f.document, *index);
    return kCtlOk;
  }
  if (command == "diagnostics") {
    if (!rest.empty())
      return usageError(c, "diagnostics takes no options", *usage);
    const FetchResult r = client.get("/api/diagnostics");
    if (!r)
      return fail(c, ctlStatusFor(r.error), r.message);
    c.out << r.body;
    if (!r.body.empty() && r.body.back() != '\n')
      c.out << "\n";
    return kCtlOk;
  }
  if (command == "bar") {
    BarOptions options;
    bool formatGiven = false;
    for (const auto &a : rest) {
      if (a == "--follow") {
        options.follow = true;
        continue;
      }
      if (a != "--waybar" && a != "--i3bar")
        return usageError(c, "bar: unknown option " + a, *usage);
      const BarFormat format =
          a == "--waybar" ? BarFormat::waybar : BarFormat::i3bar;
      if (formatGiven && format != options.format)
        return usageError(c, "bar: --waybar and --i3bar exclude each other",
                          *usage);
      options.format = format;
      formatGiven = true;
    }
    return runBar(options, client, c);
  }
  if (command == "dashboard") {
    bool open = true;
    for (const auto &a : rest) {
      if (a != "--no-open")
        return usageError(c, "dashboard: unknown option " + a, *usage);
      open = false;
    }
    // Only an address the helper will answer is worth printing.
    const FetchResult r = client.get("/api/ping");
    if (!r)
      return fail(c, ctlStatusFor(r.error), r.message);
    return showDashboard(client.port(), c, open);
  }
  // watch
  if (!rest.empty())
    return usageError(c, "watch takes no options", *usage);
  return runWatch(client, c);
}

} // namespace twk
