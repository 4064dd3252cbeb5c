#include "platform/linux/session/JsonFileDefaults.h"

#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/session/HomeDirectory.h"

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace twk {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxDefaultsFile = 4u << 20;

// The leading part of `s` read as NSString's boolValue reads it: optional
// white space, sign and zeros, then Y, y, T, t or a digit 1-9 means true.
bool textAsBool(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
    ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    ++i;
  while (i < s.size() && s[i] == '0')
    ++i;
  if (i == s.size())
    return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace

JsonFileDefaults::JsonFileDefaults(json values) {
  if (values.is_object())
    values_ = std::move(values);
}

JsonFileDefaults::JsonFileDefaults(std::filesystem::path path)
    : path_(std::move(path)) {
  // Left behind by a run killed while saving the settings.
  removeStaleTemporaryFiles(*path_);
  if (auto text = readFileNoFollow(*path_, kMaxDefaultsFile)) {
    json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_object())
      values_ = std::move(parsed);
  }
}

std::filesystem::path JsonFileDefaults::defaultPath(const GetEnv &getEnv) {
  if (const char *f = getEnv("TWK_DEFAULTS_FILE"); f && *f)
    return f;
  std::filesystem::path config;
  if (const char *x = getEnv("XDG_CONFIG_HOME"); x && *x)
    config = x;
  else
    config = homeDirectory(getEnv).value_or("/") / ".config";
  return config / "twkhelper" / "defaults.json";
}

const json *JsonFileDefaults::find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &*it;
}

double JsonFileDefaults::doubleForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}

std::int64_t JsonFileDefaults::integerForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  if (!v || !v->is_number())
    return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(
                   std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer())
    return v->get<std::int64_t>();
  const double d = v->get<double>();
  if (std::isnan(d))
    return 0;
  if (d >= 0x1p63)
    return std::numeric_limits<std::int64_t>::max();
  if (d < -0x1p63)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<std::string>
JsonFileDefaults::stringForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  if (!v || !v->is_string())
    return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<std::string>>
JsonFileDefaults::stringArrayForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  if (!v || !v->is_array())
    return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json &e : *v) {
    if (!e.is_string())
      return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool JsonFileDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  return v && !v->is_null();
}

bool JsonFileDefaults::boolForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json *v = find(key);
  if (!v)
    return false;
  if (v->is_boolean())
    return v->get<bool>();
  if (v->is_number())
    return v->get<double>() != 0.0;
  if (v->is_string())
    return textAsBool(v->get_ref<const std::string &>());
  return false;
}

void JsonFileDefaults::setDouble(std::string_view key, double value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = value;
  if (!path_)
    return;
  std::error_code ec;
  if (path_->has_parent_path() &&
      !std::filesystem::exists(path_->parent_path(), ec)) {
    std::filesystem::create_directories(path_->parent_path(), ec);
    ::chmod(path_->parent_path().c_str(), 0700);
  }
  // JSON has no NaN or infinity; such a value is kept in memory but the
  // file holds null for it, which reads back as "no number".
  lastWriteOk_ = writeFileAtomically(*path_, values_.dump(2) + "\n", 0600);
}

bool JsonFileDefaults::lastWriteSucceeded() const {
  std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

} // namespace twk
