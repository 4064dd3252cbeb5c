// The process- and socket-listing parsers on arbitrary tool output. The
// first byte says which listing.
#include "FuzzInput.h"

#include "processes/ProcessListing.h"
#include "processes/SocketListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0)
    return 0;
  const auto text = twk::fuzz::text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto rows = twk::parsePSListing(text);
    for (const auto &row : rows)
      TWK_FUZZ_CHECK(row.name.find('\n') == std::string::npos);
    const auto top = twk::topCPU(10, rows);
    TWK_FUZZ_CHECK(top.size() <= 10 && top.size() <= rows.size());
    TWK_FUZZ_CHECK(twk::topMemory(3, rows).size() <= 3);
  } else {
    TWK_FUZZ_CHECK(twk::parseLsofListing(text, 10).size() <= 10);
    (void)twk::unescapeLsofName(text);
  }
  return 0;
}
