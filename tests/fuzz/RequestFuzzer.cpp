// The server's request rules and response framing on arbitrary bytes.
#include "FuzzInput.h"

#include "http/HTTPServer.h"
#include "support/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const auto request = twk::fuzz::text(data, size);
  const std::string_view path = twk::requestPath(request);
  // The path is a piece of the request itself, or the fallback.
  TWK_FUZZ_CHECK(path == "/" || (path.data() >= request.data() &&
                                 path.data() + path.size() <=
                                     request.data() + request.size()));
  TWK_FUZZ_CHECK(path.find(' ') == std::string_view::npos);
  if (const auto token = twk::presentedToken(request)) {
    // Removing every occurrence of the header text may join a CR and a LF
    // that stood apart on the line, so a token may hold a line break; it
    // then matches no real token.
    TWK_FUZZ_CHECK(token->size() < size);
    TWK_FUZZ_CHECK(twk::tokensMatch(*token, *token));
  }
  const std::string response = twk::successResponse(request);
  TWK_FUZZ_CHECK(twk::utf8::isValid(response));
  return 0;
}
