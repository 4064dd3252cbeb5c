// The wire form of the snapshot records: the compact JSON document the
// snapshot route sends, and the strict decoder that reads it back.
#pragma once

#include "metrics/Metrics.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace twk {

// A decoded value, or why decoding failed.
template <class T> struct Decoded {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// The whole snapshot as one compact JSON object with every key present;
// nothing when any double in it is not finite.
std::optional<std::string> encodeSnapshot(const SystemSnapshot &snapshot);

// Strict decoding: every key must be present with a value of the right JSON
// type, or the whole document fails. Unknown keys are ignored.
Decoded<SystemSnapshot> decodeSnapshot(std::string_view json);
Decoded<SystemSnapshot> decodeSnapshotObject(const nlohmann::json &json);
Decoded<CoreKind> decodeCoreKind(const nlohmann::json &json);

// A core kind's case name, as the snapshot document writes it
// ("efficiency", "performance", "unknown").
std::string_view coreKindName(CoreKind k);

// The message a CoreKind object without exactly one case-name key fails with.
inline constexpr std::string_view kCoreKindKeyCountError =
    "Invalid number of keys found, expected one.";

} // namespace twk
