#include "platform/linux/network/LinuxInterfaceAddresses.h"

#include "platform/linux/files/FileReader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace twk {
namespace {

// The machine's own list: every IPv4 entry is a dotted quad, other entries
// carry no address text, and 127.0.0.1 sits on the loopback interface.
TEST(LinuxInterfaceAddresses, ListsTheMachinesIPv4Addresses) {
  const InterfaceNaming naming{SystemRoots{}};
  const auto list = LinuxInterfaceAddresses(naming).interfaceAddresses();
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

// On this machine: the interface of the default route, when it is the
// machine's own, is listed as en0 with the addresses the kernel gives it.
TEST(LinuxInterfaceAddresses, DefaultRouteInterfaceIsEn0) {
  const SystemRoots roots;
  const auto route = readFile(roots.procPath("net/route"));
  const auto kernelName = route ? defaultRouteInterface(*route) : std::nullopt;
  if (!kernelName)
    GTEST_SKIP() << "no default IPv4 route on this machine";
  if (!std::filesystem::exists(roots.sysPath("class/net") / *kernelName /
                               "device"))
    GTEST_SKIP() << *kernelName << " is not a physical interface";
  const InterfaceNaming naming(roots);
  EXPECT_EQ(presentedName(*naming.names(), *kernelName), "en0");

  const auto kernel = kernelInterfaceAddresses();
  const auto presented = LinuxInterfaceAddresses(naming).interfaceAddresses();
  ASSERT_TRUE(kernel && presented);
  std::vector<std::string> kernelAddresses, en0Addresses;
  for (const InterfaceAddress &e : *kernel)
    if (e.name == *kernelName && e.family == InterfaceAddress::Family::ipv4)
      kernelAddresses.push_back(e.address);
  for (const InterfaceAddress &e : *presented)
    if (e.name == "en0" && e.family == InterfaceAddress::Family::ipv4)
      en0Addresses.push_back(e.address);
  EXPECT_FALSE(en0Addresses.empty());
  EXPECT_EQ(en0Addresses, kernelAddresses);
}

} // namespace
} // namespace twk
