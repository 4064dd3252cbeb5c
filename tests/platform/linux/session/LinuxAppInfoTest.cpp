#include "platform/linux/session/LinuxAppInfo.h"
#include "platform/linux/procfs/LinuxSysctl.h"
#include "support/BuildValues.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using testing::TempDir;

SystemRoots rootsIn(const TempDir &dir) {
  return SystemRoots{dir.path() / "proc", dir.path() / "sys",
                     dir.path() / "etc"};
}

TEST(LinuxAppInfo, OsReleaseValues) {
  const std::string_view text = "NAME=\"Debian GNU/Linux\"\n"
                                "PRETTY_NAME_X=wrong\n"
                                "  PRETTY_NAME=\"Debian GNU/Linux 12 "
                                "(\\\"bookworm\\\")\"\n"
                                "ID=debian\n"
                                "VERSION='12 $x \\y'\n"
                                "EMPTY=\n";
  const struct {
    const char *key;
    std::optional<std::string> value;
  } kCases[] = {
      {"PRETTY_NAME", "Debian GNU/Linux 12 (\"bookworm\")"},
      {"NAME", "Debian GNU/Linux"},
      {"ID", "debian"},
      {"VERSION", "12 $x \\y"},
      {"EMPTY", ""},
      {"VERSION_ID", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LinuxAppInfo::osReleaseValue(text, c.key), c.value);
  }
}

TEST(LinuxAppInfo, SystemVersionFromOsReleaseAndKernel) {
  const struct {
    const char *name;
    std::optional<std::string> osRelease;
    std::optional<std::string> kernel;
    std::string expected;
  } kCases[] = {
      {"both", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "6.1.0-18-amd64\n",
       "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)"},
      {"NAME only", "NAME=Alpine\n", "6.6.1\n", "Alpine (kernel 6.6.1)"},
      {"no os-release", std::nullopt, "6.6.1\n", "Linux (kernel 6.6.1)"},
      {"no kernel", "PRETTY_NAME=Arch\n", std::nullopt, "Arch"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.osRelease)
      dir.write("etc/os-release", *c.osRelease);
    if (c.kernel)
      dir.write("proc/sys/kernel/osrelease", *c.kernel);
    LinuxAppInfo info(rootsIn(dir));
    EXPECT_EQ(info.operatingSystemVersionString(), c.expected);
  }
}

TEST(LinuxAppInfo, BundleKeysComeFromTheBuild) {
  TempDir dir;
  LinuxAppInfo info(rootsIn(dir), {"2.1.0", "314"});
  EXPECT_EQ(info.bundleString("CFBundleShortVersionString"), "2.1.0");
  EXPECT_EQ(info.bundleString("CFBundleVersion"), "314");
  EXPECT_EQ(info.bundleString("CFBundleName"), std::nullopt);

  // This build names both.
  LinuxAppInfo real(rootsIn(dir));
  EXPECT_EQ(real.bundleString("CFBundleShortVersionString"), build::version);
  const auto build = real.bundleString("CFBundleVersion");
  ASSERT_TRUE(build);
  EXPECT_FALSE(build->empty());
}

TEST(LinuxSysctlNames, MachineModelFromDmiElseDeviceTree) {
  const struct {
    const char *name;
    std::optional<std::string> dmi;
    std::optional<std::string> deviceTree;
    std::optional<std::string> expected;
  } kCases[] = {
      {"dmi", "ThinkPad X1\n", std::string("Board\0", 6), "ThinkPad X1"},
      {"blank dmi", " \n", std::string("Raspberry Pi 5\0", 15),
       "Raspberry Pi 5"},
      {"device tree", std::nullopt, std::string("Pine64 \0x", 9), "Pine64"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.dmi)
      dir.write("sys/class/dmi/id/product_name", *c.dmi);
    if (c.deviceTree)
      dir.write("sys/firmware/devicetree/base/model", *c.deviceTree);
    LinuxSysctl sysctl(rootsIn(dir));
    EXPECT_EQ(sysctl.string("hw.model"), c.expected);
  }
}

TEST(LinuxSysctlNames, ProcessorBrandFromCpuinfo) {
  const struct {
    const char *name;
    const char *cpuinfo;
    std::optional<std::string> expected;
  } kCases[] = {
      {"x86",
       "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7\n"
       "processor\t: 1\nmodel name\t: other\n",
       "Intel(R) Core(TM) i7"},
      {"arm with Hardware",
       "processor\t: 0\nCPU part\t: 0xd0b\n"
       "Hardware\t: BCM2835\nModel\t: Raspberry Pi\n",
       "BCM2835"},
      {"arm with Model only", "processor\t: 0\nModel\t\t: Raspberry Pi 4\n",
       "Raspberry Pi 4"},
      {"model name wins over an earlier Hardware",
       "Hardware\t: X\nmodel name\t: ARMv8 Processor\n", "ARMv8 Processor"},
      {"nothing named", "processor\t: 0\nmodel\t\t: 154\n", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinuxSysctl::cpuBrand(c.cpuinfo), c.expected);
  }
  TempDir dir;
  dir.write("proc/cpuinfo", kCases[0].cpuinfo);
  EXPECT_EQ(LinuxSysctl(rootsIn(dir)).string("machdep.cpu.brand_string"),
            "Intel(R) Core(TM) i7");
}

} // namespace
} // namespace twk
