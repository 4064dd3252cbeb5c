#include "metrics/JsonWriter.h"

#include "support/JsonString.h"
#include "support/NumberFormat.h"

#include <cmath>

namespace twk {

void JsonWriter::separate() {
  if (needComma_)
    out_ += ',';
  needComma_ = true;
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name);
  out_ += ':';
  needComma_ = false;
}

void JsonWriter::value(double v) {
  separate();
  if (!std::isfinite(v)) {
    ok_ = false;
    out_ += '0';
    return;
  }
  appendShortestDouble(out_, v);
}

void JsonWriter::value(std::uint64_t v) {
  separate();
  number::appendInteger(out_, v);
}

void JsonWriter::value(std::int64_t v) {
  separate();
  number::appendInteger(out_, v);
}

void JsonWriter::value(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void JsonWriter::value(std::string_view text) {
  separate();
  appendJsonString(out_, text);
}

void appendShortestDouble(std::string &out, double v) {
  number::appendShortest(out, v);
}

} // namespace twk
