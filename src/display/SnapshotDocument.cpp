#include "display/SnapshotDocument.h"

#include "metrics/MetricsJson.h"

#include <nlohmann/json.hpp>

namespace twk {

ParsedDocument parseSnapshotDocument(std::string_view body,
                                     const ProcessCategories &kept) {
  ParsedDocument result;
  // Parsed whole: a callback that drops the rankings not kept costs more
  // on every token than building them does.
  const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    result.error = "the answer is not a JSON object";
    return result;
  }
  if (const auto e = json.find("error"); e != json.end() && e->is_string()) {
    result.error = e->get<std::string>();
    return result;
  }
  auto decoded = decodeSnapshotObject(json);
  if (!decoded) {
    result.error = "the answer is not a snapshot: " + decoded.error;
    return result;
  }
  SnapshotDocument d;
  d.snapshot = std::move(*decoded.value);
  if (const auto p = json.find("processes"); p != json.end() && p->is_object())
    for (std::size_t i = 0; i < kProcessCategories.size(); ++i) {
      if (!kept.test(i))
        continue;
      const auto rows = p->find(std::string(kProcessCategories[i]));
      if (rows == p->end() || !rows->is_array())
        continue;
      for (const auto &row : *rows) {
        if (!row.is_object())
          continue;
        ProcessRow r;
        const auto pid = row.find("pid");
        if (pid != row.end() && pid->is_number_integer())
          r.pid = pid->get<std::int64_t>();
        const auto name = row.find("name");
        if (name != row.end() && name->is_string())
          r.name = name->get<std::string>();
        const auto value = row.find("value");
        if (value != row.end() && value->is_number())
          r.value = value->get<double>();
        d.processes[i].push_back(std::move(r));
      }
    }
  result.document = std::move(d);
  return result;
}

std::optional<std::size_t> processCategoryIndex(std::string_view name) {
  for (std::size_t i = 0; i < kProcessCategories.size(); ++i)
    if (kProcessCategories[i] == name)
      return i;
  return std::nullopt;
}

} // namespace twk
