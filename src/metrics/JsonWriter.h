// A compact JSON writer for the snapshot document: no spaces, keys in the
// order written, UTF-8 text passed through, doubles in their shortest
// round-trip form. A non-finite double marks the whole document as failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace twk {

class JsonWriter {
public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // Writes the member name of the next value inside an object.
  void key(std::string_view name);

  void value(double v);
  void value(std::uint64_t v);
  void value(std::int64_t v);
  void value(bool v);
  void value(std::string_view text);
  void value(const char *text) { value(std::string_view(text)); }

  // False once a non-finite number was written; the text is then unusable.
  bool ok() const { return ok_; }
  const std::string &text() const { return out_; }
  std::string take() { return std::move(out_); }

private:
  void separate();

  std::string out_;
  bool needComma_ = false;
  bool ok_ = true;
};

// Appends the shortest decimal form of a finite `v` that reads back to the
// same double (an integral value may have no fractional part).
void appendShortestDouble(std::string &out, double v);

} // namespace twk
