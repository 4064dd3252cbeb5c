#include "support/Utf8.h"

namespace twk::utf8 {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes
// there are not one. `maximal` receives how many bytes form the longest
// prefix that could still have started a valid sequence (at least 1).
std::size_t sequenceLength(std::string_view s, std::size_t i,
                           std::size_t &maximal) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  maximal = 1;
  if (b0 < 0x80)
    return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size())
      return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h)
      return 0;
    maximal = k + 1;
  }
  return need;
}

char32_t decodeAt(std::string_view s, std::size_t i, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1)
    return b0;
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

} // namespace

bool isValid(std::string_view bytes) {
  std::size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequenceLength(bytes, i, maximal);
    if (len == 0)
      return false;
    i += len;
  }
  return true;
}

std::string repair(std::string_view bytes) {
  if (isValid(bytes))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequenceLength(bytes, i, maximal);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += maximal;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void append(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> decode(std::string_view bytes) {
  std::vector<char32_t> out;
  std::size_t i = 0, maximal = 0;
  while (i < bytes.size()) {
    const std::size_t len = sequenceLength(bytes, i, maximal);
    if (len == 0)
      return {};
    out.push_back(decodeAt(bytes, i, len));
    i += len;
  }
  return out;
}

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
  case 0x09:
  case 0x0A:
  case 0x0B:
  case 0x0C:
  case 0x0D:
  case 0x20:
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
  // Walk sequence boundaries from the front, then from the back.
  std::size_t begin = 0, maximal = 0;
  while (begin < text.size()) {
    const std::size_t len = sequenceLength(text, begin, maximal);
    if (len == 0 || !isWhitespaceOrNewline(decodeAt(text, begin, len)))
      break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const std::size_t len = sequenceLength(text, start, maximal);
    if (len != end - start ||
        !isWhitespaceOrNewline(decodeAt(text, start, len)))
      break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

} // namespace twk::utf8
