// UUIDs from the kernel's random source.
#pragma once

#include "platform/UuidSource.h"

namespace twk {

class RandomUuidSource final : public UuidSource {
public:
  std::string makeUuid() override;
};

} // namespace twk
