/*
 * Checks how LinuxSysctl answers two sysctl-style names from Linux files. Each case builds a small
 * tree in a temporary directory and points SystemRoots at it, so the machine running the tests has
 * no influence on the result. The brand parser is also called directly on text, and one last
 * lookup by name covers the way through the file.
 */
#include "platform/linux/procfs/LinuxSysctl.h"

#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace twk {
namespace {

using testing::TempDir;

SystemRoots rootsIn(const TempDir &dir) {
  // The order is proc, sys, etc. Directories that a test does not write stay missing.
  return SystemRoots{dir.path() / "proc", dir.path() / "sys",
                     dir.path() / "etc"};
}

// The explicit lengths keep the NUL bytes that device tree strings carry. "Pine64 \0x" is nine
// bytes: the text is cut at the NUL, and then the trailing space goes. A DMI name of nothing but
// white space counts as missing, so the device tree is used.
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

// The order of preference is "model name", then "Hardware", then "Model", wherever the lines stand
// in the text. Among several processors the first one counts. Keys are case-sensitive: the
// lower-case "model" of the last case holds a number and must not pass for "Model".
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
