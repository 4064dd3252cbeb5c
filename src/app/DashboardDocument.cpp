#include "app/DashboardDocument.h"

#include "display/MenuBarSegments.h"
#include "display/Popover.h"
#include "display/Words.h"
#include "history/HistorySeries.h"
#include "metrics/JsonWriter.h"
#include "metrics/MetricsJson.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace twk {
namespace {

std::string_view labelWord(MenuBarMetric m, AppLanguage lang) {
  switch (m) {
  case MenuBarMetric::loadIndex:
    return word(Word::load, lang);
  case MenuBarMetric::cpuUsage:
  case MenuBarMetric::cpuFreq:
    return word(Word::cpu, lang);
  case MenuBarMetric::gpuUsage:
  case MenuBarMetric::gpuFreq:
    return word(Word::gpu, lang);
  case MenuBarMetric::memoryUsage:
    return word(Word::memory, lang);
  case MenuBarMetric::network:
    return word(Word::network, lang);
  case MenuBarMetric::disk:
    return word(Word::disk, lang);
  case MenuBarMetric::power:
    return word(Word::power, lang);
  case MenuBarMetric::battery:
    return word(Word::battery, lang);
  case MenuBarMetric::clock:
    break;
  }
  return "";
}

// A figure or the absent mark.
std::string orAbsent(const std::string &text) {
  return text.empty() ? std::string(kAbsent) : text;
}

void member(JsonWriter &json, std::string_view name, std::string_view text) {
  json.key(name);
  json.value(text);
}

void titled(JsonWriter &json, std::string_view id, std::string_view title,
            const std::string &text) {
  json.key(id);
  json.beginObject();
  member(json, "title", title);
  member(json, "text", text);
  json.endObject();
}

} // namespace

std::string dashboardDocument(const SnapshotDocument &document,
                              const DisplaySettings &settings,
                              const LocalTimeOf &localTime) {
  const SystemSnapshot &s = document.snapshot;
  const AppLanguage lang = settings.language;
  const auto w = [lang](Word x) { return word(x, lang); };
  JsonWriter json;
  json.beginObject();
  json.key("interval");
  json.value(settings.updateInterval);
  member(json, "language", rawValue(lang));
  const auto tm = localTime(s.clock.now);
  member(json, "clock", tm ? clockText(*tm, settings.use24Hour, lang) : "");

  json.key("words");
  json.beginObject();
  for (const auto &[name, x] : {std::pair{"cores", Word::cores},
                                {"temperatures", Word::temperatures},
                                {"addresses", Word::addresses},
                                {"helperDown", Word::helperDown},
                                {"waiting", Word::waiting}})
    member(json, name, w(x));
  json.endObject();

  // Every metric, the enabled ones as the menu bar shows them.
  DisplaySettings all = settings;
  all.enabledMetrics = {allMenuBarMetrics().begin(), allMenuBarMetrics().end()};
  json.key("metrics");
  json.beginArray();
  for (const Segment &segment : menuBarSegments(s, all, localTime)) {
    json.beginObject();
    member(json, "metric", rawValue(segment.metric));
    member(json, "label", labelWord(segment.metric, lang));
    member(json, "text", segment.text);
    json.key("absent");
    json.value(segment.absent);
    json.key("urgent");
    json.value(segment.urgent);
    json.key("enabled");
    json.value(settings.enabledMetrics.count(segment.metric) > 0);
    json.endObject();
  }
  json.endArray();

  json.key("temperatures");
  json.beginArray();
  for (const auto &[id, label, celsius] :
       {std::tuple{"cpu", Word::cpu, s.cpu.temperatureC},
        std::tuple{"gpu", Word::gpu, s.gpu.temperatureC}}) {
    const std::string text = temperatureText(celsius, settings.tempUnit);
    json.beginObject();
    member(json, "metric", id);
    member(json, "label", w(label));
    member(json, "text", text);
    json.key("absent");
    json.value(!(celsius > 0));
    json.endObject();
  }
  json.endArray();

  json.key("cores");
  json.beginArray();
  for (std::size_t i = 0; i < s.cpu.perCoreUsage.size(); ++i) {
    const double usage = s.cpu.perCoreUsage[i];
    json.beginObject();
    member(json, "name", coreName(s.cpu, i));
    member(json, "kind",
           coreKindName(i < s.cpu.coreKinds.size() ? s.cpu.coreKinds[i]
                                                   : CoreKind::unknown));
    json.key("usage");
    json.value(std::isfinite(usage) ? usage : 0.0);
    member(json, "text", percentText(usage));
    json.endObject();
  }
  json.endArray();

  // The charts' captions: what each chart shows now.
  json.key("charts");
  json.beginObject();
  titled(json, "cpu", w(Word::cpu), percentText(s.cpu.totalUsage));
  titled(json, "memory", w(Word::memory),
         s.memory.totalBytes == 0
             ? std::string(kAbsent)
             : bytesText(static_cast<double>(s.memory.usedBytes)) + " " +
                   std::string(w(Word::of)) + " " +
                   bytesText(static_cast<double>(s.memory.totalBytes)));
  titled(json, "network", w(Word::network),
         "↓" + rateText(s.network.downloadBytesPerSecond) + " ↑" +
             rateText(s.network.uploadBytesPerSecond));
  titled(json, "disk", w(Word::disk),
         std::string(w(Word::readShort)) + rateText(s.disk.readBytesPerSecond) +
             " " + std::string(w(Word::writeShort)) +
             rateText(s.disk.writeBytesPerSecond));
  titled(json, "gpu", w(Word::gpu),
         hasGPU(s.gpu) ? percentText(s.gpu.utilization) : std::string(kAbsent));
  titled(json, "power", w(Word::power),
         s.power.totalWatts > 0 ? wattsText(s.power.totalWatts)
                                : std::string(kAbsent));
  titled(json, "temperatures", w(Word::temperatures),
         std::string(w(Word::cpu)) + " " +
             temperatureText(s.cpu.temperatureC, settings.tempUnit) + "  " +
             std::string(w(Word::gpu)) + " " +
             temperatureText(s.gpu.temperatureC, settings.tempUnit));
  titled(json, "load", w(Word::load), percentText(s.load.value));
  json.endObject();

  json.key("processes");
  json.beginArray();
  const Word headings[] = {Word::topCPU, Word::gpu,     Word::topMemory,
                           Word::disk,   Word::network, Word::power};
  for (std::size_t c = 0; c < kProcessCategories.size(); ++c) {
    json.beginObject();
    member(json, "category", kProcessCategories[c]);
    member(json, "title", w(headings[c]));
    json.key("rows");
    json.beginArray();
    const auto &rows = document.processes[c];
    for (std::size_t i = 0;
         i < rows.size() &&
         i < static_cast<std::size_t>(std::max(settings.topProcessCount, 0));
         ++i) {
      json.beginObject();
      json.key("pid");
      json.value(rows[i].pid);
      member(json, "name", rows[i].name);
      member(json, "text", processValueText(c, rows[i].value));
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();

  // The public address with its region, as the popover writes it.
  const IPMetrics &ip = s.ip;
  std::string publicText = orAbsent(ip.publicIP);
  if (!ip.regionFlag.empty() || !ip.regionName.empty())
    publicText += " " + ip.regionFlag +
                  (ip.regionFlag.empty() || ip.regionName.empty() ? "" : " ") +
                  ip.regionName;
  json.key("identity");
  json.beginArray();
  for (const auto &[label, text] :
       {std::pair{std::string(w(Word::local)), orAbsent(ip.localIPv4)},
        std::pair{std::string(w(Word::publicAddress)), publicText}}) {
    json.beginObject();
    member(json, "label", label);
    member(json, "text", text);
    json.endObject();
  }
  if (ip.proxyDetected) {
    json.beginObject();
    member(json, "label", "");
    member(json, "text",
           std::string(w(Word::proxyDetected)) +
               (ip.utunGateway.empty() ? "" : " " + ip.utunGateway));
    json.endObject();
  }
  json.endArray();

  // The newest pass under the history's keys, as the history holds it.
  json.key("sample");
  json.beginObject();
  json.key("time");
  json.value(s.timestamp.secondsSince1970);
  json.key("values");
  json.beginObject();
  for (const HistorySeries &series : kHistorySeries)
    if (const auto v = series.read(s); v && std::isfinite(*v)) {
      json.key(series.key);
      json.value(*v);
    }
  for (std::size_t i = 0; i < s.cpu.perCoreUsage.size(); ++i)
    if (std::isfinite(s.cpu.perCoreUsage[i])) {
      json.key(perCoreSeriesKey(i));
      json.value(s.cpu.perCoreUsage[i]);
    }
  json.endObject();
  json.endObject();

  json.endObject();
  return json.ok() ? json.take() : std::string("{}");
}

} // namespace twk
