#include "platform/linux/devices/LinuxAcceleratorProvider.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(LinuxAcceleratorProvider, ActiveClockOfTheMarkedLevel) {
  const struct {
    const char *listing;
    std::optional<std::int64_t> mhz;
  } kCases[] = {
      {"0: 200Mhz \n1: 1100Mhz *\n2: 1800Mhz \n", 1100},
      {"0: 500Mhz *\n1: 800Mhz\n", 500},
      {"S: 19Mhz *\n0: 500Mhz \n1: 2100Mhz \n", 19}, // deep sleep level
      {"0: 300MHz\n1: 1400MHz *", 1400},             // no final line break
      {"0: 200Mhz\n1: 1100Mhz\n", std::nullopt},     // nothing marked
      {"1: fastMhz *\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.listing);
    EXPECT_EQ(activeClockMHz(c.listing), c.mhz);
  }
}

TEST(LinuxAcceleratorProvider, OneServicePerCardWithWhatTheDriverOffers) {
  const SystemRoots roots{.proc = {},
                          .sys = TWK_FIXTURES_DIR "/laptop-amdgpu/sys"};
  const auto services = acceleratorServices(roots);
  ASSERT_EQ(services.size(), 2u); // no connectors, no render node
  EXPECT_EQ(services[0].name, "card0");
  EXPECT_EQ(*services[0].property("PerformanceStatistics"),
            RegistryValue(RegistryDictionary{{"Device Utilization %", 37},
                                             {"Core Clock(MHz)", 1100}}));
  EXPECT_EQ(services[1].name, "card1");
  EXPECT_EQ(*services[1].property("PerformanceStatistics"),
            RegistryValue(RegistryDictionary{{"Core Clock(MHz)", 1300}}));

  const SystemRoots desktop{.proc = {}, .sys = TWK_FIXTURES_DIR "/desktop/sys"};
  const auto bare = acceleratorServices(desktop);
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(*bare[0].property("PerformanceStatistics"),
            RegistryValue(RegistryDictionary{}));
}

} // namespace
} // namespace twk
