/*
 * Checks how LinuxProxySettings turns proxy environment variables into three on/off numbers. Each
 * table row holds a made-up environment and the switches expected from it. The settings object
 * gets a lookup function over that row's map, so a row describes all the variables the lookup can
 * find.
 */
#include "platform/linux/network/LinuxProxySettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace twk {
namespace {

TEST(LinuxProxySettings, EnvironmentVariablesAsTheThreeSwitches) {
  using Env = std::map<std::string, std::string>;
  const struct {
    const char *name;
    Env env;
    int http, https, socks;
  } kCases[] = {
      {"nothing set", {}, 0, 0, 0},
      {"http_proxy", {{"http_proxy", "http://proxy:3128"}}, 1, 0, 0},
      {"HTTP_PROXY", {{"HTTP_PROXY", "proxy:3128"}}, 1, 0, 0},
      {"empty http_proxy, HTTP_PROXY set",
       {{"http_proxy", ""}, {"HTTP_PROXY", "proxy:3128"}},
       1,
       0,
       0},
      {"empty values are off",
       {{"http_proxy", ""}, {"https_proxy", ""}},
       0,
       0,
       0},
      {"https_proxy", {{"https_proxy", "http://proxy:3128"}}, 0, 1, 0},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://proxy:3128"}}, 0, 1, 0},
      {"all_proxy socks5h",
       {{"all_proxy", "socks5h://127.0.0.1:1080"}},
       0,
       0,
       1},
      {"ALL_PROXY SOCKS4", {{"ALL_PROXY", "SOCKS4://10.0.0.1:1080"}}, 0, 0, 1},
      {"all_proxy over http is not socks",
       {{"all_proxy", "http://proxy:3128"}},
       0,
       0,
       0},
      {"all_proxy wins over ALL_PROXY",
       {{"all_proxy", "http://proxy:3128"}, {"ALL_PROXY", "socks5://h:1"}},
       0,
       0,
       0},
      {"no scheme is not socks", {{"all_proxy", "proxy:1080"}}, 0, 0, 0},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The lookup keeps the getenv contract: a null pointer for an unset name, a pointer to an
    // empty string for one set to nothing. The returned pointer stays valid because c refers to
    // the table.
    LinuxProxySettings settings([&c](const char *name) -> const char * {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    const auto map = settings.systemProxySettings();
    ASSERT_TRUE(map);
    // The whole map is compared, so a switch that is off must be present with 0, and an extra key
    // fails the case.
    EXPECT_EQ(*map, (ProxySettings{{"HTTPEnable", c.http},
                                   {"HTTPSEnable", c.https},
                                   {"SOCKSEnable", c.socks}}));
  }
}

} // namespace
} // namespace twk
