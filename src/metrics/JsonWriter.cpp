#include "metrics/JsonWriter.h"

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

void appendJsonString(std::string &out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
}

void appendShortestDouble(std::string &out, double v) {
  number::appendShortest(out, v);
}

} // namespace twk
