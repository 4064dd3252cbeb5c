// The public-lookup service's answer parser on arbitrary bodies.
#include "FuzzInput.h"

#include "readers/IPReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const auto body = twk::fuzz::text(data, size);
  if (const auto answer = twk::IPReader::parseAnswer(body))
    TWK_FUZZ_CHECK(answer->ip.size() < size);
  return 0;
}
