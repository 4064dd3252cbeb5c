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

// The rankings the popover shows: by CPU and by memory, and only with the
// sidebar on.
ProcessCategories shownRankings(const DisplaySettings &settings) {
  ProcessCategories shown;
  if (settings.showProcessSidebar)
    shown.set(kCPUCategory).set(kMemoryCategory);
  return shown;
}

// The document in a snapshot route's body (or a stream's line).
Answer answerFor(std::string_view body, const ProcessCategories &rankings) {
  Answer a;
  ParsedDocument parsed = parseSnapshotDocument(body, rankings);
  if (!parsed.document) {
    const bool starting = parsed.error == "engine not started";
    a.status = starting ? kCtlNotReady : kCtlUnexpectedAnswer;
    a.reason = starting ? "the helper has not sampled yet" : parsed.error;
    return a;
  }
  a.document = std::move(parsed.document);
  return a;
}

Answer failed(const FetchResult &r) {
  Answer a;
  a.status = ctlStatusFor(r.error);
  a.reason = r.message;
  return a;
}

Answer ask(const HelperClient &client, const ProcessCategories &rankings) {
  const FetchResult r = client.get("/api/snapshot");
  if (!r)
    return failed(r);
  return answerFor(r.body, rankings);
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

// Writes each answer of a stream as its line, the first and the later ones
// as the format wants them.
class BarPrinter {
public:
  BarPrinter(const BarOptions &o, const DisplaySettings &settings,
             const CtlContext &c)
      : o_(o), settings_(settings), c_(c) {}
  // False once the bar has gone (the output is closed).
  bool print(const Answer &a) {
    c_.out << render(o_, a, settings_, first_) << "\n";
    c_.out.flush();
    first_ = false;
    return static_cast<bool>(c_.out);
  }

private:
  const BarOptions &o_;
  const DisplaySettings &settings_;
  const CtlContext &c_;
  bool first_ = true;
};

// The helper's stream route: one request, then one document per pass.
constexpr std::string_view kStreamPath = "/api/stream";
// Requests made to a helper without the stream route (an older one), or
// with no room for another follower, before the stream is tried again.
constexpr int kPollsBetweenStreamTries = 60;

enum class StreamEnd {
  barGone, // the output was closed
  ended,   // the helper ended the stream after sending on it
  failed,  // see the answer
};

// Prints a line for each document of `stream` until it ends, fails or
// stalls; `down` then says why.
StreamEnd followStream(HelperStream &stream, BarPrinter &printer,
                       const DisplaySettings &settings,
                       const ProcessCategories &rankings,
                       std::chrono::milliseconds deadline, Answer &down) {
  using Clock = std::chrono::steady_clock;
  double lastStamp = -1;
  double gap = 0;
  bool sent = false;
  for (;;) {
    const auto limit = streamStallLimit(settings.updateInterval, gap, deadline);
    const FetchResult line = stream.nextLine(Clock::now() + limit);
    if (!line) {
      if (line.error == FetchError::notRunning && sent)
        return StreamEnd::ended;
      down = failed(line);
      if (line.error == FetchError::timedOut)
        down.reason =
            "the helper sent nothing for " +
            std::to_string(
                std::chrono::ceil<std::chrono::seconds>(limit).count()) +
            " s";
      return StreamEnd::failed;
    }
    sent = true;
    const Answer a = answerFor(line.body, rankings);
    if (a.document) {
      const double stamp = a.document->snapshot.timestamp.secondsSince1970;
      if (lastStamp > 0 && stamp > lastStamp)
        gap = stamp - lastStamp;
      lastStamp = stamp;
    }
    if (!printer.print(a))
      return StreamEnd::barGone;
  }
}

} // namespace

int runBar(const BarOptions &o, const HelperClient &client,
           const CtlContext &c) {
  const DisplaySettings settings = [&] {
    const std::unique_ptr<UserDefaults> defaults = c.openDefaults();
    return DisplaySettings::load(*defaults);
  }();
  const ProcessCategories rankings = shownRankings(settings);
  const bool follow = o.follow || o.format == BarFormat::i3bar;
  if (!follow) {
    const Answer a = ask(client, rankings);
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
  BarPrinter printer(o, settings, c);
  std::chrono::milliseconds retry{0};
  double lastTimestamp = -1;
  int pollsBeforeStream = 0;
  for (;;) {
    if (pollsBeforeStream == 0) {
      Answer down;
      StreamOpening opened = client.openStream(kStreamPath);
      if (opened.result) {
        switch (followStream(opened.stream, printer, settings, rankings,
                             client.deadline(), down)) {
        case StreamEnd::barGone:
          return kCtlOk;
        case StreamEnd::ended:
          // Asked again at once: a helper that restarted is back already,
          // and one that stopped says so at the next attempt.
          retry = std::chrono::milliseconds(0);
          continue;
        case StreamEnd::failed:
          break;
        }
      } else if (opened.result.error == FetchError::notFound ||
                 opened.result.error == FetchError::busy) {
        pollsBeforeStream = kPollsBetweenStreamTries;
      } else {
        down = failed(opened.result);
      }
      if (pollsBeforeStream == 0) {
        if (!printer.print(down))
          return kCtlOk;
        retry = nextRetryDelay(retry);
        std::this_thread::sleep_for(retry);
        continue;
      }
    }

    // A helper without the stream: one request per update.
    --pollsBeforeStream;
    const Answer a = ask(client, rankings);
    if (!printer.print(a))
      return kCtlOk;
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
      // Down: the next attempt may find a newer helper, with the stream.
      pollsBeforeStream = 0;
      retry = nextRetryDelay(retry);
      wait = retry;
    }
    std::this_thread::sleep_for(wait);
  }
}

} // namespace twk
