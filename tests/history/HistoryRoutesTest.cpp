// The history routes of the real helper reading a fixture laptop: the
// token rule, and documents whose newest points are the snapshot's values.
#include "testkit/HelperProcess.h"
#include "testkit/TcpClient.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::readWholeFile;
using testing::TempDir;

std::optional<nlohmann::json> get(std::uint16_t port, const std::string &path,
                                  const std::string &token) {
  const auto reply = testing::exchange(
      port, "GET " + path + " HTTP/1.1\r\nX-TWK-Token: " + token + "\r\n\r\n");
  if (!reply || !reply->starts_with("HTTP/1.1 200 OK\r\nContent-Type: "
                                    "application/json\r\n"))
    return std::nullopt;
  return nlohmann::json::parse(reply->substr(reply->find("\r\n\r\n") + 4));
}

TEST(HistoryRoutesTest, PassAndMinuteTiersOfAFixtureLaptop) {
  TempDir dir;
  const fs::path root = dir.path() / "machine";
  fs::copy(fs::path(TWK_FIXTURES_DIR) / "hybrid-x86-laptop", root,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::uint16_t port = testing::freePort();
  ChildProcess helper;
  const auto token =
      testing::startHelper(helper, dir.path(), port,
                           {"TWK_PROC_ROOT=" + (root / "proc").string(),
                            "TWK_SYS_ROOT=" + (root / "sys").string()});
  ASSERT_TRUE(token) << readWholeFile(dir.path() / "helper.log");

  for (const char *path : {"/api/history", "/api/history/day"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::exchange(port, std::string("GET ") + path +
                                          " HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: "
              "close\r\n\r\n{}");
  }
  EXPECT_EQ(testing::exchange(port, "GET /api/history?range=day HTTP/1.1\r\n"
                                    "X-TWK-Token: " +
                                        *token + "\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: "
            "close\r\n\r\n{}");

  // Wait for two passes, then find one whose snapshot is the history's
  // newest point (a pass may land between the two requests).
  std::optional<nlohmann::json> pass, snapshot;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    snapshot = get(port, "/api/snapshot", *token);
    pass = get(port, "/api/history", *token);
    ASSERT_TRUE(snapshot && pass);
    const auto &cpu = (*pass)["series"]["cpu.totalUsage"];
    if (cpu.size() >= 2 &&
        std::abs(cpu.back()[0].get<double>() -
                 (*snapshot)["timestamp"].get<double>()) < 0.001)
      break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(pass);
  const auto &series = (*pass)["series"];
  ASSERT_GE(series["cpu.totalUsage"].size(), 2u) << pass->dump();
  EXPECT_EQ((*pass)["interval"], 1);
  const auto newest = [&](const char *key) {
    return series[key].back()[1].get<double>();
  };
  EXPECT_NEAR(newest("cpu.totalUsage"),
              (*snapshot)["cpu"]["totalUsage"].get<double>(), 1e-6);
  EXPECT_NEAR(newest("memory.usedBytes"),
              (*snapshot)["memory"]["usedBytes"].get<double>(),
              (*snapshot)["memory"]["usedBytes"].get<double>() * 1e-7);
  // One series per core of the laptop.
  const std::size_t cores = (*snapshot)["cpu"]["perCoreUsage"].size();
  ASSERT_GT(cores, 0u);
  EXPECT_TRUE(series.contains("cpu.perCoreUsage." + std::to_string(cores - 1)));
  EXPECT_FALSE(series.contains("cpu.perCoreUsage." + std::to_string(cores)));
  // Readings the snapshot does not have stay out of the history.
  if ((*snapshot)["gpu"]["temperatureC"] == 0) {
    EXPECT_TRUE(series["gpu.temperatureC"].empty());
  }
  if ((*snapshot)["battery"]["isPresent"] == true) {
    EXPECT_NEAR(newest("battery.level"),
                (*snapshot)["battery"]["level"].get<double>(), 1e-6);
  }

  // The bytes as sent: compact, the fixed series first in their order.
  const auto raw = testing::exchange(
      port, "GET /api/history HTTP/1.1\r\nX-TWK-Token: " + *token + "\r\n\r\n");
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("\r\nConnection: close\r\n\r\n{\"interval\":1,\"series\":"
                      "{\"cpu.totalUsage\":[["),
            std::string::npos)
      << raw->substr(0, 300);
  EXPECT_EQ(raw->find(' ', raw->find("\r\n\r\n")), std::string::npos);
  EXPECT_TRUE(raw->ends_with("]]}}"));

  const auto day = get(port, "/api/history/day", *token);
  ASSERT_TRUE(day);
  EXPECT_EQ((*day)["interval"], 60);
  const auto &minute = (*day)["series"]["cpu.totalUsage"].back();
  ASSERT_EQ(minute.size(), 4u);
  EXPECT_EQ(std::fmod(minute[0].get<double>(), 60), 0);
  EXPECT_LE(minute[1].get<double>(), minute[2].get<double>());
  EXPECT_LE(minute[2].get<double>(), minute[3].get<double>());
  EXPECT_EQ(helper.terminate(), 0);
}

} // namespace
} // namespace twk
