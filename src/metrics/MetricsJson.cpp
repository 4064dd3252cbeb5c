#include "metrics/MetricsJson.h"

#include "metrics/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <tuple>

namespace twk {
namespace {

using nlohmann::json;

// ---- The records' fields, described once ----------------------------------
//
// Each record lists its members in declaration order as (key, member)
// pairs. The encoder writes them in that order and the strict decoder reads
// the same keys back, so a key is spelled in one place only.

template <class R, class T> struct Field {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

template <class R> struct Fields;

template <> struct Fields<CPUMetrics> {
  using R = CPUMetrics;
  static constexpr auto list = std::tuple(
      field("perCoreUsage", &R::perCoreUsage),
      field("coreKinds", &R::coreKinds), field("totalUsage", &R::totalUsage),
      field("efficiencyFreqMHz", &R::efficiencyFreqMHz),
      field("performanceFreqMHz", &R::performanceFreqMHz),
      field("efficiencyMaxMHz", &R::efficiencyMaxMHz),
      field("performanceMaxMHz", &R::performanceMaxMHz),
      field("perCoreFreqMHz", &R::perCoreFreqMHz),
      field("temperatureC", &R::temperatureC));
};

template <> struct Fields<MemoryMetrics> {
  using R = MemoryMetrics;
  static constexpr auto list = std::tuple(
      field("totalBytes", &R::totalBytes), field("usedBytes", &R::usedBytes),
      field("appBytes", &R::appBytes), field("wiredBytes", &R::wiredBytes),
      field("compressedBytes", &R::compressedBytes),
      field("pressureLevel", &R::pressureLevel),
      field("pressureFraction", &R::pressureFraction),
      field("swapUsedBytes", &R::swapUsedBytes),
      field("swapTotalBytes", &R::swapTotalBytes));
};

template <> struct Fields<NetworkMetrics> {
  using R = NetworkMetrics;
  static constexpr auto list =
      std::tuple(field("uploadBytesPerSecond", &R::uploadBytesPerSecond),
                 field("downloadBytesPerSecond", &R::downloadBytesPerSecond),
                 field("totalUploaded", &R::totalUploaded),
                 field("totalDownloaded", &R::totalDownloaded));
};

template <> struct Fields<DiskMetrics> {
  using R = DiskMetrics;
  static constexpr auto list =
      std::tuple(field("readBytesPerSecond", &R::readBytesPerSecond),
                 field("writeBytesPerSecond", &R::writeBytesPerSecond));
};

template <> struct Fields<GPUMetrics> {
  using R = GPUMetrics;
  static constexpr auto list =
      std::tuple(field("utilization", &R::utilization),
                 field("frequencyMHz", &R::frequencyMHz),
                 field("maxFrequencyMHz", &R::maxFrequencyMHz),
                 field("temperatureC", &R::temperatureC));
};

template <> struct Fields<BatteryMetrics> {
  using R = BatteryMetrics;
  static constexpr auto list = std::tuple(
      field("isPresent", &R::isPresent), field("isCharging", &R::isCharging),
      field("onACPower", &R::onACPower), field("level", &R::level),
      field("health", &R::health), field("cycleCount", &R::cycleCount),
      field("maxCapacityWh", &R::maxCapacityWh),
      field("designCapacityWh", &R::designCapacityWh),
      field("powerWatts", &R::powerWatts),
      field("adapterWatts", &R::adapterWatts),
      field("timeRemainingMinutes", &R::timeRemainingMinutes));
};

template <> struct Fields<ClockMetrics> {
  static constexpr auto list = std::tuple(field("now", &ClockMetrics::now));
};

template <> struct Fields<IPMetrics> {
  using R = IPMetrics;
  static constexpr auto list = std::tuple(
      field("localIPv4", &R::localIPv4), field("publicIP", &R::publicIP),
      field("regionFlag", &R::regionFlag), field("regionName", &R::regionName),
      field("proxyDetected", &R::proxyDetected),
      field("utunGateway", &R::utunGateway));
};

template <> struct Fields<PowerMetrics> {
  using R = PowerMetrics;
  static constexpr auto list = std::tuple(
      field("cpuWatts", &R::cpuWatts), field("gpuWatts", &R::gpuWatts),
      field("aneWatts", &R::aneWatts), field("dramWatts", &R::dramWatts),
      field("totalWatts", &R::totalWatts),
      field("systemWatts", &R::systemWatts),
      field("displayWatts", &R::displayWatts));
};

template <> struct Fields<LoadIndex> {
  static constexpr auto list = std::tuple(field("value", &LoadIndex::value));
};

template <> struct Fields<SystemSnapshot> {
  using R = SystemSnapshot;
  static constexpr auto list = std::tuple(
      field("cpu", &R::cpu), field("memory", &R::memory),
      field("network", &R::network), field("disk", &R::disk),
      field("gpu", &R::gpu), field("battery", &R::battery),
      field("clock", &R::clock), field("ip", &R::ip), field("power", &R::power),
      field("load", &R::load), field("timestamp", &R::timestamp));
};

template <class R>
concept Record = requires {
  Fields<R>::list;
};

// Calls `f(field)` for each field of `R`, in order.
template <Record R, class F> void forEachField(F &&f) {
  std::apply([&](const auto &...each) { (f(each), ...); }, Fields<R>::list);
}

// ---- Encoding -------------------------------------------------------------

void put(JsonWriter &w, double v) { w.value(v); }
void put(JsonWriter &w, std::uint64_t v) { w.value(v); }
void put(JsonWriter &w, std::int64_t v) { w.value(v); }
void put(JsonWriter &w, bool v) { w.value(v); }
void put(JsonWriter &w, const std::string &v) { w.value(v); }
void put(JsonWriter &w, Time t) { w.value(t.secondsSince1970); }

void put(JsonWriter &w, const std::vector<double> &values) {
  w.beginArray();
  for (double v : values)
    w.value(v);
  w.endArray();
}

// A core kind is an object with one key, the case's name, whose value is an
// empty object.
void put(JsonWriter &w, const std::vector<CoreKind> &kinds) {
  w.beginArray();
  for (CoreKind k : kinds) {
    w.beginObject();
    w.key(coreKindName(k));
    w.beginObject();
    w.endObject();
    w.endObject();
  }
  w.endArray();
}

void put(JsonWriter &w, const std::map<std::string, double> &values) {
  w.beginObject();
  for (const auto &[name, v] : values) {
    w.key(name);
    w.value(v);
  }
  w.endObject();
}

template <Record R> void put(JsonWriter &w, const R &record) {
  w.beginObject();
  forEachField<R>([&](const auto &f) {
    w.key(f.key);
    put(w, record.*f.member);
  });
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
  void read(std::string_view key, std::vector<double> &out) {
    if (const json *a = member(key)) {
      if (!a->is_array())
        return fail(join(key), "expected an array");
      for (const json &e : *a) {
        if (!e.is_number())
          return fail(join(key), "expected numbers");
        out.push_back(e.get<double>());
      }
    }
  }
  void read(std::string_view key, std::vector<CoreKind> &out) {
    if (const json *a = member(key)) {
      if (!a->is_array())
        return fail(join(key), "expected an array");
      for (const json &e : *a) {
        auto kind = decodeCoreKind(e);
        if (!kind)
          return fail(join(key), kind.error);
        out.push_back(*kind.value);
      }
    }
  }
  void read(std::string_view key, std::map<std::string, double> &out) {
    if (const json *m = member(key)) {
      if (!m->is_object())
        return fail(join(key), "expected an object");
      for (const auto &[name, v] : m->items()) {
        if (!v.is_number())
          return fail(join(key), "expected numbers");
        out[name] = v.get<double>();
      }
    }
  }
  template <Record R> void read(std::string_view key, R &out) {
    if (const json *v = member(key))
      readRecord(*v, join(key), error_, out);
  }

  // Reads every field of `out` from `object`, whose path is `path`.
  template <Record R>
  static void readRecord(const json &object, std::string path,
                         std::string &error, R &out) {
    Reader r(object, std::move(path), error);
    forEachField<R>([&](const auto &f) { r.read(f.key, out.*f.member); });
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

} // namespace

std::optional<std::string> encodeSnapshot(const SystemSnapshot &s) {
  JsonWriter w;
  put(w, s);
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
  Reader::readRecord(j, "", err, s);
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

std::string_view coreKindName(CoreKind k) {
  switch (k) {
  case CoreKind::efficiency:
    return "efficiency";
  case CoreKind::performance:
    return "performance";
  case CoreKind::unknown:
    break;
  }
  return "unknown";
}

} // namespace twk
