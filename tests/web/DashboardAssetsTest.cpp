// The dashboard's files as the helper serves them: without a token, with
// the headers that keep the page to its own origin, within their weight,
// and referring only to each other; the data routes still want the token.
#include "web/DashboardAssets.h"

#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace twk {
namespace {

using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

const WebAsset *asset(std::string_view path) {
  for (const WebAsset &a : dashboardAssets())
    if (a.path == path)
      return &a;
  return nullptr;
}

TEST(DashboardAssetsTest, SmallPageThatNamesOnlyItsOwnFiles) {
  std::size_t total = 0;
  std::set<std::string_view> files;
  for (const WebAsset &a : dashboardAssets()) {
    if (!files.insert(a.bytes.data()).second)
      continue; // the icon again, under the name browsers guess
    total += a.bytes.size();
  }
  EXPECT_LE(total, 150u * 1024);
  ASSERT_EQ(dashboardAssets().front().path, "/dashboard");

  const std::string html(dashboardAssets().front().bytes);
  // Every file the page names is one the helper serves; nothing from
  // elsewhere, and no inline script or style the policy would refuse.
  const std::regex reference(R"re((?:src|href)="([^"]*)")re");
  int references = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
       it != std::sregex_iterator(); ++it, ++references)
    EXPECT_TRUE(asset((*it)[1].str())) << (*it)[1].str();
  EXPECT_GE(references, 4);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  EXPECT_EQ(html.find(" style="), std::string::npos);
  EXPECT_EQ(std::regex_search(html, std::regex("<script(?![^>]*src=)")), false);
  const std::string js(asset("/dashboard/dashboard.js")->bytes);
  EXPECT_EQ(js.find("http://"), js.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(js.find("https://"), std::string::npos);
}

TEST(DashboardAssetsTest, ServedWithoutTokenUnderTheOriginPolicy) {
  TempDir dir;
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  ASSERT_TRUE(testing::startHelper(helper, dir.path(), port))
      << readWholeFile(dir.path() / "helper.log");

  for (const WebAsset &a : dashboardAssets()) {
    SCOPED_TRACE(a.path);
    const auto reply = testing::exchange(port, "GET " + std::string(a.path) +
                                                   " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(a.contentType) +
                  "\r\nAccess-Control-Allow-Origin: *\r\n"
                  "Content-Security-Policy: default-src 'self'\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "X-Frame-Options: DENY\r\nContent-Length: " +
                  std::to_string(a.bytes.size()) +
                  "\r\nConnection: close\r\n\r\n" + std::string(a.bytes));
  }
  EXPECT_EQ(asset("/favicon.ico")->contentType, "image/svg+xml");
  EXPECT_TRUE(asset("/dashboard")->contentType.starts_with("text/html"));
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: "
                               "2\r\nConnection: close\r\n\r\n{}";
  const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: "
                                "2\r\nConnection: close\r\n\r\n{}";
  EXPECT_EQ(testing::exchange(port, "GET /dashboard/ HTTP/1.1\r\n\r\n"),
            notFound);
  EXPECT_EQ(testing::exchange(port, "GET /dashboard/x.js HTTP/1.1\r\n\r\n"),
            notFound);
  for (const char *path :
       {"/api/snapshot", "/api/history", "/api/history/day", "/api/display"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::exchange(port, std::string("GET ") + path +
                                          " HTTP/1.1\r\n\r\n"),
              forbidden);
  }
  EXPECT_EQ(helper.terminate(), 0);
}

} // namespace
} // namespace twk
