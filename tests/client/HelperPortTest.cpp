#include "client/HelperPort.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(HelperPortTest, FromEnvironment) {
  const struct {
    const char *value;
    std::uint16_t port; // 0: a configuration error
  } kCases[] = {
      {nullptr, 18932},
      {"18933", 18933},
      {"1", 1},
      {"65535", 65535},
      {"0", 0},
      {"65536", 0},
      {"-1", 0},
      {"80x", 0},
      {"", 0},
      {" 80", 0},
      {"0x50", 0},
      {"abc", 0},
      {"99999999999999999999", 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    const GetEnv getEnv = [&](const char *name) -> const char * {
      return std::string_view(name) == "TWK_HTTP_PORT" ? c.value : nullptr;
    };
    const PortSetting s = helperPortFromEnvironment(getEnv);
    if (c.port == 0) {
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.error, "TWK_HTTP_PORT=\"" + std::string(c.value) +
                             "\" is not a port number (1 to 65535)");
    } else {
      EXPECT_TRUE(s.ok()) << s.error;
      EXPECT_EQ(s.port, c.port);
    }
  }
}

} // namespace
} // namespace twk
