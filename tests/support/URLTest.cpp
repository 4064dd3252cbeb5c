#include "support/URL.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(URL, UsableAddresses) {
  const struct {
    const char *url;
    bool usable;
  } kCases[] = {
      {"https://example.com/api/diagnostics", true},
      {"https://127.0.0.1:8443/api/diagnostics", true},
      {"https://[::1]:8443/", true},
      {"https://user@host", true},
      {"https:///api/diagnostics", false},
      {"https://:443/api", false},
      {"https://user@/x", false},
      {"https://", false},
      {"example.com/api", false},
      {"://host/", false},
      {"1http://host/", false},
      {"https://exa mple.com/", false},
      {"https://\xc3\xa9.com/", false},
      {"", false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isUsableURL(c.url), c.usable);
  }
}

} // namespace
} // namespace twk
