/*
 * Checks how LinuxAppInfo reads os-release text, builds the system version string and answers
 * bundle keys. The parser is called on text first; the version test then writes the files under a
 * temporary root, so the host's own release does not matter. Bundle values can be passed to the
 * constructor, and without them they come from the build.
 */
#include "platform/linux/session/LinuxAppInfo.h"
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

// The key must match as a whole, so PRETTY_NAME_X is passed over and VERSION does not answer for
// VERSION_ID. Leading blanks are skipped. Inside double quotes \" becomes a quote, while single
// quotes keep $x and \y as written. An empty value is an empty string, unlike a missing key.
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

// The name falls back from PRETTY_NAME to NAME and then to plain "Linux". The newline that ends
// the kernel file is removed, and without that file the part in parentheses is left out.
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
  // A key other than the two version keys has no value, even when the constructor was given
  // values.
  EXPECT_EQ(info.bundleString("CFBundleName"), std::nullopt);

  // This build names both.
  LinuxAppInfo real(rootsIn(dir));
  EXPECT_EQ(real.bundleString("CFBundleShortVersionString"), build::version);
  const auto build = real.bundleString("CFBundleVersion");
  ASSERT_TRUE(build);
  EXPECT_FALSE(build->empty());
}

} // namespace
} // namespace twk
