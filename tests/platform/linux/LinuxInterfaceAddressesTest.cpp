#include "platform/linux/LinuxInterfaceAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace twk {
namespace {

// The machine's own list: every IPv4 entry is a dotted quad, other entries
// carry no address text, and 127.0.0.1 sits on the loopback interface.
TEST(LinuxInterfaceAddresses, ListsTheMachinesIPv4Addresses) {
  const auto list = LinuxInterfaceAddresses().interfaceAddresses();
  ASSERT_TRUE(list);
  const InterfaceAddress *loopback = nullptr;
  for (const InterfaceAddress &e : *list) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.name.empty());
    if (e.family != InterfaceAddress::Family::ipv4) {
      EXPECT_TRUE(e.address.empty());
      continue;
    }
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, e.address.c_str(), &parsed), 1) << e.address;
    if (e.address == "127.0.0.1")
      loopback = &e;
  }
  if (loopback == nullptr)
    GTEST_SKIP() << "no IPv4 loopback address on this machine";
  EXPECT_EQ(loopback->name, "lo");
}

} // namespace
} // namespace twk
