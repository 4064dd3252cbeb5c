#include "ctl/BarCommand.h"

#include "display/DisplaySettings.h"

#include <chrono>
#include <thread>

namespace twk {
namespace {

double wallSeconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One request: the document, or why there is none.
struct Answer {
  std::optional<SnapshotDocument> document;
  int status = kCtlOk;
  std::string reason;
};

Answer ask(const HelperClient &client) {
  Answer a;
  const FetchResult r = client.get("/api/snapshot");
  if (!r) {
    a.status = ctlStatusFor(r.error);
    a.reason = r.message;
    return a;
  }
  ParsedDocument parsed = parseSnapshotDocument(r.body);
  if (!parsed.document) {
    const bool starting = parsed.error == "engine not started";
    a.status = starting ? kCtlNotReady : kCtlUnexpectedAnswer;
    a.reason = starting ? "the helper has not sampled yet" : parsed.error;
    return a;
  }
  a.document = std::move(parsed.document);
  return a;
}

std::string render(const BarOptions &o, const Answer &a,
                   const DisplaySettings &settings, bool first) {
  if (a.document) {
    switch (o.format) {
    case BarFormat::plain:
      return plainBarLine(*a.document, settings, systemLocalTime);
    case BarFormat::waybar:
      return waybarObject(*a.document, settings, systemLocalTime);
    case BarFormat::i3bar:
      return i3barBlocks(*a.document, settings, systemLocalTime, first);
    }
  }
  switch (o.format) {
  case BarFormat::plain:
    return plainDownLine(settings);
  case BarFormat::waybar:
    return waybarDownObject(a.reason, settings);
  case BarFormat::i3bar:
    break;
  }
  return i3barDownBlocks(a.reason, settings, first);
}

} // namespace

int runBar(const BarOptions &o, const HelperClient &client,
           const CtlContext &c) {
  const DisplaySettings settings = [&] {
    const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
    return DisplaySettings::load(*defaults);
  }();
  const bool follow = o.follow || o.format == BarFormat::i3bar;
  if (!follow) {
    const Answer a = ask(client);
    // A waybar module that exits non-zero leaves the bar: it shows the
    // down object instead.
    if (!a.document && o.format != BarFormat::waybar) {
      c.err << "twkctl: " << a.reason << "\n";
      return a.status;
    }
    if (!a.document)
      c.err << "twkctl: " << a.reason << "\n";
    c.out << render(o, a, settings, true) << "\n";
    c.out.flush();
    return kCtlOk;
  }

  if (o.format == BarFormat::i3bar)
    c.out << i3barHeader();
  bool first = true;
  std::chrono::milliseconds retry{0};
  double lastTimestamp = -1;
  for (;;) {
    const Answer a = ask(client);
    c.out << render(o, a, settings, first) << "\n";
    c.out.flush();
    // The bar went away: so does the stream.
    if (!c.out)
      return kCtlOk;
    first = false;
    std::chrono::milliseconds wait;
    if (a.document) {
      retry = std::chrono::milliseconds(0);
      const double stamp = a.document->snapshot.timestamp.secondsSince1970;
      // A helper whose passes stalled is asked once per interval, not
      // every fifth of a second.
      wait =
          stamp == lastTimestamp
              ? nextUpdateDelay(0, 0, settings.updateInterval)
              : nextUpdateDelay(stamp, wallSeconds(), settings.updateInterval);
      lastTimestamp = stamp;
    } else {
      retry = nextRetryDelay(retry);
      wait = retry;
    }
    std::this_thread::sleep_for(wait);
  }
}

} // namespace twk
