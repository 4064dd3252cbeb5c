// `twkctl dashboard` against a helper of its own: the address it prints,
// the private page it hands to xdg-open (a recording stand-in on PATH), and
// when it opens nothing.
#include "ctl/CtlCommand.h"
#include "testkit/HelperProcess.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace twk {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

TEST(DashboardCommandTest, PrintsTheAddressAndOpensItThroughAPrivatePage) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  const auto token = testing::startHelper(helper, dir.path(), port);
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  // An xdg-open that writes down what it was asked to open.
  const fs::path bin = dir.path() / "bin";
  const fs::path runtime = dir.path() / "runtime";
  const fs::path opened = dir.path() / "opened";
  fs::create_directories(bin);
  fs::create_directories(runtime);
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string()
           << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char *path = std::getenv("PATH");
  auto env = testing::helperEnvironment(dir.path(), port);
  env.insert(env.begin(),
             {"PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
              "XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY="});
  const std::string address =
      "http://127.0.0.1:" + std::to_string(port) + "/dashboard#token=" + *token;

  auto withDisplay = env;
  withDisplay.insert(withDisplay.begin(), "DISPLAY=:7");
  const auto r = testing::runClient({"dashboard"}, withDisplay, dir.path());
  ASSERT_EQ(r.status, kCtlOk) << r.err;
  EXPECT_EQ(r.out, address + "\n");
  const fs::path page = runtime / "twkctl-dashboard.html";
  // The token reaches xdg-open only inside a file of the user's.
  EXPECT_EQ(readWholeFile(opened), page.string() + "\n");
  EXPECT_NE(readWholeFile(page).find("content=\"0;url=" + address + "\""),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // --no-open, or no display at all: the address only.
  fs::remove(opened);
  auto noDisplay = env;
  noDisplay.insert(noDisplay.begin(), "DISPLAY=");
  for (const auto &[args, e] :
       {std::pair{std::vector<std::string>{"dashboard", "--no-open"},
                  withDisplay},
        std::pair{std::vector<std::string>{"dashboard"}, noDisplay}}) {
    const auto quiet = testing::runClient(args, e, dir.path());
    EXPECT_EQ(quiet.status, kCtlOk) << quiet.err;
    EXPECT_EQ(quiet.out, address + "\n");
  }
  EXPECT_FALSE(fs::exists(opened));

  EXPECT_EQ(testing::runClient({"dashboard", "--open"}, env, dir.path()).status,
            kCtlUsage);
  EXPECT_EQ(helper.terminate(), 0);
  const auto down = testing::runClient({"dashboard"}, env, dir.path());
  EXPECT_EQ(down.status, kCtlNotRunning);
  EXPECT_TRUE(down.out.empty());
}

} // namespace
} // namespace twk
