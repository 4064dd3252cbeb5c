// The interface naming map: its rules on a table of interface sets, the
// default route from /proc/net/route, and the map driving the throughput
// counters and the address list on a Wi-Fi laptop with a wired port, a
// bridge, a veth and two tunnels.
#include "platform/linux/network/InterfaceNaming.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/network/LinuxInterfaceAddresses.h"
#include "platform/linux/network/LinuxNetworkInterfaces.h"
#include "readers/IPReader.h"
#include "readers/NetworkReader.h"
#include "testkit/FakePlatform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace twk {
namespace {

constexpr InterfaceKind kPhysical = InterfaceKind::physical;
constexpr InterfaceKind kTunnel = InterfaceKind::tunnel;
constexpr InterfaceKind kIpsec = InterfaceKind::ipsec;
constexpr InterfaceKind kOther = InterfaceKind::other;

// Each case gives the kernel's interfaces and the default route's name and compares the whole map,
// so an interface left out or added fails too. In the case of names already in use, eth0 holds the
// default route but becomes en2: en0 is kept by its owner, and en1 is taken even though that
// interface is not physical. In the same way wg0 becomes utun1 and vti1 becomes ipsec1.
TEST(InterfaceNaming, PresentedNames) {
  const struct {
    const char *name;
    // The order of this list has no effect on the numbers: in the second case wlan0 comes first,
    // but eth0 has the lower index, 2 against 3, and gets en0.
    std::vector<KernelInterface> interfaces;
    const char *defaultRoute;
    InterfaceNameMap names;
  } kCases[] = {
      {"the default route's interface is en0, the other physical ones follow "
       "in index order; tunnels are utunK; the rest keep their names",
       {{"lo", 1, kOther},
        {"enp0s31f6", 2, kPhysical},
        {"wlp2s0", 3, kPhysical},
        {"docker0", 4, kOther},
        {"veth1a2b", 5, kOther},
        {"wg0", 6, kTunnel},
        {"tun0", 7, kTunnel},
        {"ppp0", 8, kOther},
        {"xfrm1", 9, kIpsec}},
       "wlp2s0",
       {{"lo", "lo"},
        {"enp0s31f6", "en1"},
        {"wlp2s0", "en0"},
        {"docker0", "docker0"},
        {"veth1a2b", "veth1a2b"},
        {"wg0", "utun0"},
        {"tun0", "utun1"},
        {"ppp0", "ppp0"},
        {"xfrm1", "ipsec0"}}},
      {"no default route: index order alone",
       {{"wlan0", 3, kPhysical}, {"eth0", 2, kPhysical}},
       "",
       {{"wlan0", "en1"}, {"eth0", "en0"}}},
      {"a default route over a tunnel does not reorder the physical ones",
       {{"eth1", 3, kPhysical}, {"eth0", 2, kPhysical}, {"tun0", 9, kTunnel}},
       "tun0",
       {{"eth1", "en1"}, {"eth0", "en0"}, {"tun0", "utun0"}}},
      {"names already in the model's form keep them; aliases skip every "
       "name that exists",
       {{"en0", 5, kPhysical},
        {"eth0", 2, kPhysical},
        {"en1", 7, kOther},
        {"utun0", 8, kTunnel},
        {"wg0", 3, kTunnel},
        {"ipsec0", 4, kOther},
        {"vti1", 6, kIpsec}},
       "eth0",
       {{"en0", "en0"},
        {"eth0", "en2"},
        {"en1", "en1"},
        {"utun0", "utun0"},
        {"wg0", "utun1"},
        {"ipsec0", "ipsec0"},
        {"vti1", "ipsec1"}}},
      {"a prefix without a number is not the model's form",
       {{"en", 4, kPhysical}, {"enp3s0", 2, kPhysical}},
       "",
       {{"en", "en1"}, {"enp3s0", "en0"}}},
      {"an interface without an index comes last",
       {{"eth9", std::nullopt, kPhysical}, {"eth1", 12, kPhysical}},
       "",
       {{"eth9", "en1"}, {"eth1", "en0"}}},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presentedInterfaceNames(c.interfaces, c.defaultRoute), c.names);
  }
}

// A row counts as the default route when destination and mask are both zero and the lowest flag
// bit, up, is set. So 0003 counts and 0002 does not, and the tun0 row with mask 00000080 fails
// because it covers only half of the addresses. Among the rows left the lowest metric wins, 100
// before 600.
TEST(InterfaceNaming, DefaultRouteFromTheRouteTable) {
  constexpr const char *kHeading =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
      "\tWindow\tIRTT\n";
  const struct {
    const char *name;
    std::string rows;
    std::optional<std::string> interface;
  } kCases[] = {
      {"the lowest metric wins",
       "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth0"},
      {"the first listed on a tie",
       "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "wlp2s0"},
      {"routes to a network, half-default routes and routes not up do not "
       "count",
       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
       "eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       std::nullopt},
      {"a malformed row is skipped",
       "eth0\tzz\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth1\t00000000\n"
       "eth2\t00000000\t0101A8C0\t0003\t0\t0\t7\t00000000\t0\t0\t0\n",
       "eth2"},
      {"no routes", "", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // The heading stands above the rows as in the kernel's file, so it must not be taken for a
    // route. In the malformed case eth0's destination is not hexadecimal and eth1's row ends after
    // two columns; neither keeps eth2 below them from being found.
    EXPECT_EQ(defaultRouteInterface(kHeading + c.rows), c.interface);
  }
  EXPECT_EQ(defaultRouteInterface(""), std::nullopt);
}

std::filesystem::path laptopFixture() {
  return std::filesystem::path(TWK_FIXTURES_DIR) / "wifi-laptop";
}

// Both trees lie under one directory, so the same code can run on the fixture or on a temporary
// copy of it.
SystemRoots rootsIn(const std::filesystem::path &dir) {
  return SystemRoots{dir / "proc", dir / "sys"};
}

TEST(InterfaceNaming, WifiLaptopCountsItsOwnInterfacesAndSeesItsTunnels) {
  const SystemRoots roots = rootsIn(laptopFixture());
  // One naming object serves the counters and the address list below, which is what makes en0 mean
  // the same interface in both.
  const InterfaceNaming naming(roots);
  EXPECT_EQ(*naming.names(), (InterfaceNameMap{{"lo", "lo"},
                                               {"enp0s31f6", "en1"},
                                               {"wlp2s0", "en0"},
                                               {"docker0", "docker0"},
                                               {"veth1a2b", "veth1a2b"},
                                               {"wg0", "utun0"},
                                               {"tun0", "utun1"}}));

  // The counters: Wi-Fi and the wired port, nothing else.
  testing::FakePlatform platform;
  const LinuxNetworkInterfaces counters(roots, naming);
  // The machine is given pointers to the clock and the counters, so both are declared before it
  // and outlive it.
  const LinuxPlatform machine(
      roots, {.clock = &platform.clock, .networkInterfaces = &counters});
  NetworkReader network(machine.services());
  const NetworkMetrics n = network.sample();
  // The totals are 93000000 down and 21000000 up. Traffic through a tunnel also crosses a physical
  // interface, so adding the tunnels' counters would count it twice.
  EXPECT_EQ(n.totalDownloaded, 90000000u + 3000000u);
  EXPECT_EQ(n.totalUploaded, 20000000u + 1000000u);

  // The addresses under the same names: en0's is the local address, the
  // WireGuard tunnel's the tunnel address.
  using F = InterfaceAddress::Family;
  // The lambda stands in for the system's address list and uses the kernel's names; the renaming
  // happens in interfaceAddresses().
  const LinuxInterfaceAddresses addresses(naming, [] {
    return std::optional<std::vector<InterfaceAddress>>{{
        {"lo", F::ipv4, "127.0.0.1"},
        {"enp0s31f6", F::other, ""},
        {"docker0", F::ipv4, "172.17.0.1"},
        {"veth1a2b", F::other, ""},
        {"wg0", F::ipv4, "10.8.0.2"},
        {"tun0", F::ipv4, "10.9.0.6"},
        {"wlp2s0", F::ipv4, "192.168.1.20"},
    }};
  });
  const auto list = addresses.interfaceAddresses();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const InterfaceAddress &a : *list)
    names.push_back(a.name);
  // Renaming keeps the order and the entries without an address: en0 is last because wlp2s0 was
  // listed last.
  EXPECT_EQ(names, (std::vector<std::string>{"lo", "en1", "docker0", "veth1a2b",
                                             "utun0", "utun1", "en0"}));
  // The last argument takes a task and drops it, so work handed to it does not run in this test.
  IPReader ip(addresses, platform.proxySettings, platform.http, platform.clock,
              [](std::function<void()>) {});
  // The choice goes by presented name, not by position: docker0 has an IPv4 address and comes
  // before en0 but is passed over. Of the two tunnels, utun0's address is reported.
  EXPECT_EQ(ip.localIPv4(),
            (IPReader::LocalAddresses{"192.168.1.20", "10.8.0.2"}));
}

TEST(InterfaceNaming, NamesStayWhileTheSetOfInterfacesDoes) {
  testing::TempDir dir;
  // The test rewrites the route table and removes an interface, so it works on a copy and leaves
  // the shared fixture as it is. Links are copied as links, which keeps the shape of the tree.
  std::filesystem::copy(laptopFixture(), dir.path(),
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::copy_symlinks);
  const InterfaceNaming naming(rootsIn(dir.path()));
  const auto before = naming.names();
  EXPECT_EQ(presentedName(*before, "wlp2s0"), "en0");

  // The default route moves to the cable: same set, same names.
  dir.write("proc/net/route",
            "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
            "enp0s31f6\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n");
  // A map made afresh here would give en0 to enp0s31f6, so equality shows that the earlier one
  // still holds. A route change alone does not move a name from one interface to another.
  EXPECT_EQ(*naming.names(), *before);

  // The tunnel goes away: the map is made afresh and follows the route.
  std::filesystem::remove_all(dir.path() / "sys/class/net/tun0");
  // The route written earlier takes effect only now, with the changed set: the wired port gets
  // en0, and Wi-Fi, the other physical interface, moves to en1.
  const auto after = naming.names();
  EXPECT_EQ(presentedName(*after, "enp0s31f6"), "en0");
  EXPECT_EQ(presentedName(*after, "wlp2s0"), "en1");
  EXPECT_EQ(presentedName(*after, "wg0"), "utun0");
  // tun0 is no longer in the map, and a name not found there is given back unchanged.
  EXPECT_EQ(presentedName(*after, "tun0"), "tun0");
}

TEST(InterfaceNaming, WithoutSysfsEveryNameIsTheKernels) {
  testing::TempDir dir;
  const InterfaceNaming naming(rootsIn(dir.path()));
  // The directory is empty, so there are no interfaces to list. names() still gives a map that can
  // be dereferenced, only without entries, and every lookup falls back to the kernel's name.
  EXPECT_TRUE(naming.names()->empty());
  EXPECT_EQ(presentedName(*naming.names(), "wlp2s0"), "wlp2s0");
}

} // namespace
} // namespace twk
