// Random (version 4) UUIDs in their canonical upper-case text form, as the
// access token uses them.
#pragma once

#include <string>

namespace twk {

class UuidSource {
public:
  virtual ~UuidSource() = default;
  virtual std::string makeUuid() = 0;
};

// Formats 16 bytes as a version 4, variant 1 UUID, e.g.
// "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
std::string formatUuid(const unsigned char (&bytes)[16]);

} // namespace twk
