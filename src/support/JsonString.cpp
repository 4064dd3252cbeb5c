#include "support/JsonString.h"

#include "support/Hex.h"

namespace twk {
namespace {

// The two-character form of a control character, where JSON has one.
char shortEscape(unsigned char c) {
  switch (c) {
  case '\b':
    return 'b';
  case '\f':
    return 'f';
  case '\n':
    return 'n';
  case '\r':
    return 'r';
  case '\t':
    return 't';
  default:
    return 0;
  }
}

} // namespace

void appendJsonString(std::string &out, std::string_view text,
                      ControlEscapes controls) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += '\\';
      if (char s = controls == ControlEscapes::shortForms ? shortEscape(c) : 0)
        out += s;
      else {
        out += "u00";
        hex::appendByte(out, c);
      }
    } else {
      out += ch;
    }
  }
  out += '"';
}

} // namespace twk
