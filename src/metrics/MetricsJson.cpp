#include "metrics/MetricsJson.h"

#include "metrics/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace twk {
namespace {

using nlohmann::json;

const char *coreKindName(CoreKind k) {
  switch (k) {
  case CoreKind::efficiency:
    return "efficiency";
  case CoreKind::performance:
    return "performance";
  case CoreKind::unknown:
    return "unknown";
  }
  return "unknown";
}

void writeTime(JsonWriter &w, std::string_view key, Time t) {
  w.key(key);
  w.value(t.secondsSince1970);
}

void write(JsonWriter &w, const CPUMetrics &c) {
  w.beginObject();
  w.key("perCoreUsage");
  w.beginArray();
  for (double u : c.perCoreUsage)
    w.value(u);
  w.endArray();
  w.key("coreKinds");
  w.beginArray();
  for (CoreKind k : c.coreKinds) {
    w.beginObject();
    w.key(coreKindName(k));
    w.beginObject();
    w.endObject();
    w.endObject();
  }
  w.endArray();
  w.key("totalUsage");
  w.value(c.totalUsage);
  w.key("efficiencyFreqMHz");
  w.value(c.efficiencyFreqMHz);
  w.key("performanceFreqMHz");
  w.value(c.performanceFreqMHz);
  w.key("efficiencyMaxMHz");
  w.value(c.efficiencyMaxMHz);
  w.key("performanceMaxMHz");
  w.value(c.performanceMaxMHz);
  w.key("perCoreFreqMHz");
  w.beginObject();
  for (const auto &[name, mhz] : c.perCoreFreqMHz) {
    w.key(name);
    w.value(mhz);
  }
  w.endObject();
  w.key("temperatureC");
  w.value(c.temperatureC);
  w.endObject();
}

void write(JsonWriter &w, const MemoryMetrics &m) {
  w.beginObject();
  w.key("totalBytes");
  w.value(m.totalBytes);
  w.key("usedBytes");
  w.value(m.usedBytes);
  w.key("appBytes");
  w.value(m.appBytes);
  w.key("wiredBytes");
  w.value(m.wiredBytes);
  w.key("compressedBytes");
  w.value(m.compressedBytes);
  w.key("pressureLevel");
  w.value(m.pressureLevel);
  w.key("pressureFraction");
  w.value(m.pressureFraction);
  w.key("swapUsedBytes");
  w.value(m.swapUsedBytes);
  w.key("swapTotalBytes");
  w.value(m.swapTotalBytes);
  w.endObject();
}

void write(JsonWriter &w, const NetworkMetrics &n) {
  w.beginObject();
  w.key("uploadBytesPerSecond");
  w.value(n.uploadBytesPerSecond);
  w.key("downloadBytesPerSecond");
  w.value(n.downloadBytesPerSecond);
  w.key("totalUploaded");
  w.value(n.totalUploaded);
  w.key("totalDownloaded");
  w.value(n.totalDownloaded);
  w.endObject();
}

void write(JsonWriter &w, const DiskMetrics &d) {
  w.beginObject();
  w.key("readBytesPerSecond");
  w.value(d.readBytesPerSecond);
  w.key("writeBytesPerSecond");
  w.value(d.writeBytesPerSecond);
  w.endObject();
}

void write(JsonWriter &w, const GPUMetrics &g) {
  w.beginObject();
  w.key("utilization");
  w.value(g.utilization);
  w.key("frequencyMHz");
  w.value(g.frequencyMHz);
  w.key("maxFrequencyMHz");
  w.value(g.maxFrequencyMHz);
  w.key("temperatureC");
  w.value(g.temperatureC);
  w.endObject();
}

void write(JsonWriter &w, const BatteryMetrics &b) {
  w.beginObject();
  w.key("isPresent");
  w.value(b.isPresent);
  w.key("isCharging");
  w.value(b.isCharging);
  w.key("onACPower");
  w.value(b.onACPower);
  w.key("level");
  w.value(b.level);
  w.key("health");
  w.value(b.health);
  w.key("cycleCount");
  w.value(b.cycleCount);
  w.key("maxCapacityWh");
  w.value(b.maxCapacityWh);
  w.key("designCapacityWh");
  w.value(b.designCapacityWh);
  w.key("powerWatts");
  w.value(b.powerWatts);
  w.key("adapterWatts");
  w.value(b.adapterWatts);
  w.key("timeRemainingMinutes");
  w.value(b.timeRemainingMinutes);
  w.endObject();
}

void write(JsonWriter &w, const IPMetrics &ip) {
  w.beginObject();
  w.key("localIPv4");
  w.value(ip.localIPv4);
  w.key("publicIP");
  w.value(ip.publicIP);
  w.key("regionFlag");
  w.value(ip.regionFlag);
  w.key("regionName");
  w.value(ip.regionName);
  w.key("proxyDetected");
  w.value(ip.proxyDetected);
  w.key("utunGateway");
  w.value(ip.utunGateway);
  w.endObject();
}

void write(JsonWriter &w, const PowerMetrics &p) {
  w.beginObject();
  w.key("cpuWatts");
  w.value(p.cpuWatts);
  w.key("gpuWatts");
  w.value(p.gpuWatts);
  w.key("aneWatts");
  w.value(p.aneWatts);
  w.key("dramWatts");
  w.value(p.dramWatts);
  w.key("totalWatts");
  w.value(p.totalWatts);
  w.key("systemWatts");
  w.value(p.systemWatts);
  w.key("displayWatts");
  w.value(p.displayWatts);
  w.endObject();
}

// ---- Decoding -------------------------------------------------------------

// Reads members of one object; the first failure sticks and names the key.
class Reader {
public:
  Reader(const json &object, std::string path, std::string &error)
      : object_(object), path_(std::move(path)), error_(error) {
    if (!object_.is_object())
      fail(path_, "expected an object");
  }

  bool ok() const { return error_.empty(); }

  const json *member(std::string_view key) {
    if (!ok() || !object_.is_object())
      return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      fail(join(key), "key not found");
      return nullptr;
    }
    return &*it;
  }

  void read(std::string_view key, double &out) {
    if (const json *v = member(key)) {
      if (v->is_number())
        out = v->get<double>();
      else
        fail(join(key), "expected a number");
    }
  }
  void read(std::string_view key, std::uint64_t &out) {
    if (const json *v = member(key)) {
      if (v->is_number_unsigned())
        out = v->get<std::uint64_t>();
      else if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        out = static_cast<std::uint64_t>(v->get<std::int64_t>());
      else if (auto d = integralDouble(*v); d && *d >= 0 && *d < 0x1p64)
        out = static_cast<std::uint64_t>(*d);
      else
        fail(join(key), "expected an unsigned integer");
    }
  }
  void read(std::string_view key, std::int64_t &out) {
    if (const json *v = member(key)) {
      if (v->is_number_integer() && !v->is_number_unsigned())
        out = v->get<std::int64_t>();
      else if (v->is_number_unsigned() &&
               v->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(
                       std::numeric_limits<std::int64_t>::max()))
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
      else if (auto d = integralDouble(*v); d && *d >= -0x1p63 && *d < 0x1p63)
        out = static_cast<std::int64_t>(*d);
      else
        fail(join(key), "expected an integer");
    }
  }
  void read(std::string_view key, bool &out) {
    if (const json *v = member(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        fail(join(key), "expected a boolean");
    }
  }
  void read(std::string_view key, std::string &out) {
    if (const json *v = member(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        fail(join(key), "expected a string");
    }
  }
  void read(std::string_view key, Time &out) {
    read(key, out.secondsSince1970);
  }

  void fail(const std::string &where, std::string_view what) {
    if (error_.empty())
      error_ = where + ": " + std::string(what);
  }
  std::string join(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }

private:
  static std::optional<double> integralDouble(const json &v) {
    if (!v.is_number_float())
      return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d)
      return std::nullopt;
    return d;
  }

  const json &object_;
  std::string path_;
  std::string &error_;
};

void read(const json &j, const std::string &path, std::string &err,
          CPUMetrics &c) {
  Reader r(j, path, err);
  if (const json *a = r.member("perCoreUsage")) {
    if (!a->is_array()) {
      r.fail(r.join("perCoreUsage"), "expected an array");
    } else {
      for (const json &e : *a) {
        if (!e.is_number()) {
          r.fail(r.join("perCoreUsage"), "expected numbers");
          break;
        }
        c.perCoreUsage.push_back(e.get<double>());
      }
    }
  }
  if (const json *a = r.member("coreKinds")) {
    if (!a->is_array()) {
      r.fail(r.join("coreKinds"), "expected an array");
    } else {
      for (const json &e : *a) {
        auto kind = decodeCoreKind(e);
        if (!kind) {
          r.fail(r.join("coreKinds"), kind.error);
          break;
        }
        c.coreKinds.push_back(*kind.value);
      }
    }
  }
  r.read("totalUsage", c.totalUsage);
  r.read("efficiencyFreqMHz", c.efficiencyFreqMHz);
  r.read("performanceFreqMHz", c.performanceFreqMHz);
  r.read("efficiencyMaxMHz", c.efficiencyMaxMHz);
  r.read("performanceMaxMHz", c.performanceMaxMHz);
  if (const json *m = r.member("perCoreFreqMHz")) {
    if (!m->is_object()) {
      r.fail(r.join("perCoreFreqMHz"), "expected an object");
    } else {
      for (const auto &[name, mhz] : m->items()) {
        if (!mhz.is_number()) {
          r.fail(r.join("perCoreFreqMHz"), "expected numbers");
          break;
        }
        c.perCoreFreqMHz[name] = mhz.get<double>();
      }
    }
  }
  r.read("temperatureC", c.temperatureC);
}

void read(const json &j, const std::string &path, std::string &err,
          MemoryMetrics &m) {
  Reader r(j, path, err);
  r.read("totalBytes", m.totalBytes);
  r.read("usedBytes", m.usedBytes);
  r.read("appBytes", m.appBytes);
  r.read("wiredBytes", m.wiredBytes);
  r.read("compressedBytes", m.compressedBytes);
  r.read("pressureLevel", m.pressureLevel);
  r.read("pressureFraction", m.pressureFraction);
  r.read("swapUsedBytes", m.swapUsedBytes);
  r.read("swapTotalBytes", m.swapTotalBytes);
}

void read(const json &j, const std::string &path, std::string &err,
          NetworkMetrics &n) {
  Reader r(j, path, err);
  r.read("uploadBytesPerSecond", n.uploadBytesPerSecond);
  r.read("downloadBytesPerSecond", n.downloadBytesPerSecond);
  r.read("totalUploaded", n.totalUploaded);
  r.read("totalDownloaded", n.totalDownloaded);
}

void read(const json &j, const std::string &path, std::string &err,
          DiskMetrics &d) {
  Reader r(j, path, err);
  r.read("readBytesPerSecond", d.readBytesPerSecond);
  r.read("writeBytesPerSecond", d.writeBytesPerSecond);
}

void read(const json &j, const std::string &path, std::string &err,
          GPUMetrics &g) {
  Reader r(j, path, err);
  r.read("utilization", g.utilization);
  r.read("frequencyMHz", g.frequencyMHz);
  r.read("maxFrequencyMHz", g.maxFrequencyMHz);
  r.read("temperatureC", g.temperatureC);
}

void read(const json &j, const std::string &path, std::string &err,
          BatteryMetrics &b) {
  Reader r(j, path, err);
  r.read("isPresent", b.isPresent);
  r.read("isCharging", b.isCharging);
  r.read("onACPower", b.onACPower);
  r.read("level", b.level);
  r.read("health", b.health);
  r.read("cycleCount", b.cycleCount);
  r.read("maxCapacityWh", b.maxCapacityWh);
  r.read("designCapacityWh", b.designCapacityWh);
  r.read("powerWatts", b.powerWatts);
  r.read("adapterWatts", b.adapterWatts);
  r.read("timeRemainingMinutes", b.timeRemainingMinutes);
}

void read(const json &j, const std::string &path, std::string &err,
          ClockMetrics &c) {
  Reader r(j, path, err);
  r.read("now", c.now);
}

void read(const json &j, const std::string &path, std::string &err,
          IPMetrics &ip) {
  Reader r(j, path, err);
  r.read("localIPv4", ip.localIPv4);
  r.read("publicIP", ip.publicIP);
  r.read("regionFlag", ip.regionFlag);
  r.read("regionName", ip.regionName);
  r.read("proxyDetected", ip.proxyDetected);
  r.read("utunGateway", ip.utunGateway);
}

void read(const json &j, const std::string &path, std::string &err,
          PowerMetrics &p) {
  Reader r(j, path, err);
  r.read("cpuWatts", p.cpuWatts);
  r.read("gpuWatts", p.gpuWatts);
  r.read("aneWatts", p.aneWatts);
  r.read("dramWatts", p.dramWatts);
  r.read("totalWatts", p.totalWatts);
  r.read("systemWatts", p.systemWatts);
  r.read("displayWatts", p.displayWatts);
}

void read(const json &j, const std::string &path, std::string &err,
          LoadIndex &l) {
  Reader r(j, path, err);
  r.read("value", l.value);
}

template <class Record>
void readMember(Reader &top, std::string_view key, std::string &err,
                Record &out) {
  if (const json *v = top.member(key))
    read(*v, std::string(key), err, out);
}

} // namespace

std::optional<std::string> encodeSnapshot(const SystemSnapshot &s) {
  JsonWriter w;
  w.beginObject();
  w.key("cpu");
  write(w, s.cpu);
  w.key("memory");
  write(w, s.memory);
  w.key("network");
  write(w, s.network);
  w.key("disk");
  write(w, s.disk);
  w.key("gpu");
  write(w, s.gpu);
  w.key("battery");
  write(w, s.battery);
  w.key("clock");
  w.beginObject();
  writeTime(w, "now", s.clock.now);
  w.endObject();
  w.key("ip");
  write(w, s.ip);
  w.key("power");
  write(w, s.power);
  w.key("load");
  w.beginObject();
  w.key("value");
  w.value(s.load.value);
  w.endObject();
  writeTime(w, "timestamp", s.timestamp);
  w.endObject();
  if (!w.ok())
    return std::nullopt;
  return w.take();
}

Decoded<CoreKind> decodeCoreKind(const json &j) {
  Decoded<CoreKind> result;
  if (!j.is_object()) {
    result.error = "expected an object";
    return result;
  }
  int found = 0;
  CoreKind kind = CoreKind::unknown;
  const json *inner = nullptr;
  for (auto [name, k] : {std::pair{"efficiency", CoreKind::efficiency},
                         std::pair{"performance", CoreKind::performance},
                         std::pair{"unknown", CoreKind::unknown}}) {
    auto it = j.find(name);
    if (it != j.end()) {
      ++found;
      kind = k;
      inner = &*it;
    }
  }
  if (found != 1) {
    result.error = std::string(kCoreKindKeyCountError);
    return result;
  }
  if (!inner->is_object()) {
    result.error = "expected an object for the case's value";
    return result;
  }
  result.value = kind;
  return result;
}

Decoded<SystemSnapshot> decodeSnapshotObject(const json &j) {
  Decoded<SystemSnapshot> result;
  std::string err;
  SystemSnapshot s;
  Reader top(j, "", err);
  readMember(top, "cpu", err, s.cpu);
  readMember(top, "memory", err, s.memory);
  readMember(top, "network", err, s.network);
  readMember(top, "disk", err, s.disk);
  readMember(top, "gpu", err, s.gpu);
  readMember(top, "battery", err, s.battery);
  readMember(top, "clock", err, s.clock);
  readMember(top, "ip", err, s.ip);
  readMember(top, "power", err, s.power);
  readMember(top, "load", err, s.load);
  top.read("timestamp", s.timestamp);
  if (!err.empty()) {
    result.error = std::move(err);
    return result;
  }
  result.value = std::move(s);
  return result;
}

Decoded<SystemSnapshot> decodeSnapshot(std::string_view text) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    Decoded<SystemSnapshot> result;
    result.error = "not valid JSON";
    return result;
  }
  return decodeSnapshotObject(j);
}

} // namespace twk
