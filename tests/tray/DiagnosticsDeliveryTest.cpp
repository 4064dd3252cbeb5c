#include "tray/DiagnosticsDelivery.h"

#include "platform/linux/files/AtomicFile.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace twk {
namespace {

class FakeDesktop final : public DesktopSession {
public:
  std::optional<std::string> tool;
  std::string copied;
  std::optional<std::string> copyToClipboard(std::string_view text) override {
    if (tool)
      copied = text;
    return tool;
  }
  bool launch(const std::string &, const std::vector<std::string> &) override {
    return false;
  }
};

TEST(DiagnosticsDeliveryTest, ClipboardFirstElseAPrivateFileElseWhyNot) {
  testing::TempDir dir;
  const LinuxPrivateFiles files;
  FakeDesktop desktop;
  const auto file = dir.path() / "twkhelper-diagnostics.txt";

  desktop.tool = "wl-copy";
  EXPECT_EQ(deliverDiagnostics(desktop, files, file, "report"),
            "Copied to the clipboard (wl-copy)");
  EXPECT_EQ(desktop.copied, "report");
  EXPECT_FALSE(std::filesystem::exists(file));

  desktop.tool.reset();
  EXPECT_EQ(deliverDiagnostics(desktop, files, file, "report 2"),
            "Saved to " + file.string());
  EXPECT_EQ(testing::readWholeFile(file), "report 2");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto missing = dir.path() / "no-such-dir" / "x.txt";
  EXPECT_NE(deliverDiagnostics(desktop, files, missing, "r")
                .find("could not be written"),
            std::string::npos);
  EXPECT_NE(deliverDiagnostics(desktop, files, std::nullopt, "r"), "");
}

TEST(DiagnosticsDeliveryTest, FileGoesToTheRuntimeDirectoryThenTheCache) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
  } kCases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}},
       "/run/user/1000/twkhelper-diagnostics.txt"},
      {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/home/u"}},
       "/c/twkhelper-diagnostics.txt"},
      {{{"HOME", "/home/u"}}, "/home/u/.cache/twkhelper-diagnostics.txt"},
      // Relative values are not directories we can trust.
      {{{"XDG_RUNTIME_DIR", "run"}, {"HOME", "home"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto &c : kCases) {
    const GetEnv getEnv = [&](const char *name) -> const char * {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const auto path = diagnosticsFilePath(getEnv);
    SCOPED_TRACE(c.path.value_or("none"));
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
      EXPECT_EQ(path->string(), *c.path);
    }
  }
}

} // namespace
} // namespace twk
