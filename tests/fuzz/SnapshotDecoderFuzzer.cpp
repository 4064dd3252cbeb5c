// The strict snapshot decoder: whatever it accepts encodes again and
// decodes to the same document.
#include "FuzzInput.h"

#include "metrics/MetricsJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const auto decoded = twk::decodeSnapshot(twk::fuzz::text(data, size));
  if (!decoded)
    return 0;
  const auto encoded = twk::encodeSnapshot(*decoded.value);
  if (!encoded)
    return 0; // a number JSON cannot carry
  const auto again = twk::decodeSnapshot(*encoded);
  TWK_FUZZ_CHECK(again);
  TWK_FUZZ_CHECK(twk::encodeSnapshot(*again.value) == encoded);
  return 0;
}
