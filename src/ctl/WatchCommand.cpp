#include "ctl/WatchCommand.h"

#include "ctl/BarOutput.h"
#include "ctl/SnapshotViews.h"
#include "ctl/TerminalSession.h"
#include "display/DisplaySettings.h"

#include <unistd.h>

#include <chrono>
#include <optional>

namespace twk {
namespace {

using Clock = std::chrono::steady_clock;

double wallSeconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool quits(char key) {
  return key == 'q' || key == 'Q' || key == 3 /* Ctrl-C */ ||
         key == 4 /* Ctrl-D */;
}

} // namespace

int runWatch(const HelperClient &client, const CtlContext &c) {
  if (!::isatty(c.outFd)) {
    c.err << "twkctl: watch needs a terminal\n";
    return kCtlUsage;
  }
  const DisplaySettings settings = [&] {
    const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
    return DisplaySettings::load(*defaults);
  }();
  const double interval = settings.updateInterval;
  const std::string title =
      "twkctl watch  127.0.0.1:" + std::to_string(client.port());
  TerminalSession terminal(c.inFd, c.outFd);
  const FetchInterrupt interrupt{
      c.inFd, [] { return TerminalSession::stopRequested(); }};
  std::optional<SnapshotDocument> last;
  std::string status;
  double lastStamp = -1;
  std::chrono::milliseconds retry{0};
  auto draw = [&] {
    const int width = terminal.width();
    const int height = terminal.height();
    terminal.write(
        last && status.empty()
            ? watchFrame(*last, settings, systemLocalTime, width, height, title)
            : watchMessageFrame(status, width, height, title));
  };
  for (;;) {
    // The request gives way to a key or a stop signal.
    const FetchResult r = client.get("/api/snapshot", interrupt);
    std::chrono::milliseconds wait;
    if (r.error == FetchError::interrupted) {
      wait = std::chrono::milliseconds(0);
    } else {
      if (!r) {
        status = r.message + "; retrying";
      } else if (ParsedDocument parsed = parseSnapshotDocument(r.body);
                 parsed.document) {
        last = std::move(parsed.document);
        status.clear();
      } else {
        status = parsed.error == "engine not started"
                     ? "waiting for the first sample"
                     : parsed.error;
      }
      draw();
      if (status.empty()) {
        retry = std::chrono::milliseconds(0);
        const double stamp = last->snapshot.timestamp.secondsSince1970;
        wait = stamp == lastStamp
                   ? nextUpdateDelay(0, 0, interval)
                   : nextUpdateDelay(stamp, wallSeconds(), interval);
        lastStamp = stamp;
      } else {
        retry = nextRetryDelay(retry);
        wait = retry;
      }
    }
    // Until the next refresh: keys are read at once, a resize redraws
    // (at most a few times a second however the terminal is dragged).
    const auto next = Clock::now() + wait;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      char key = 0;
      const auto event =
          terminal.wait(std::max(left, std::chrono::milliseconds(0)), key);
      if (event == TerminalSession::Event::stop)
        return kCtlOk;
      if (event == TerminalSession::Event::key) {
        if (quits(key))
          return kCtlOk;
        continue;
      }
      if (event == TerminalSession::Event::resized) {
        draw();
        continue;
      }
      break;
    }
  }
}

} // namespace twk
