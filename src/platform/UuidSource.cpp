#include "platform/UuidSource.h"

#include "support/Hex.h"

namespace twk {

std::string formatUuid(const unsigned char (&in)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i)
    b[i] = in[i];
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      s += '-';
    hex::appendByte(s, b[i], hex::Case::upper);
  }
  return s;
}

} // namespace twk
