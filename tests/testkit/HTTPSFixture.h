// A fixture for tests of the HTTP clients against a local HTTPS server: the
// server, a recorder of completions, and what those tests look at (the
// server's open connections, this process's threads and their wake-ups).
#pragma once

#include "platform/HTTPClient.h"
#include "testkit/CompletionRecorder.h"
#include "testkit/LocalHTTPSServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace twk::testing {

// Generous: these only bound how long a broken build would hang.
inline constexpr auto kHTTPSWait = std::chrono::seconds(30);

// Threads of this process, by id.
inline std::set<std::string> threadIds() {
  std::set<std::string> ids;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename().string());
  return ids;
}

// Times the thread has gone to sleep and been woken; nothing once it is gone.
inline std::optional<long> switches(const std::string &tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  std::optional<long> total;
  while (std::getline(status, line)) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:"))
      total = total.value_or(0) + std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

struct HTTPSFixture : ::testing::Test {
  HTTPRequest get(std::string_view path = "/") const {
    HTTPRequest r;
    r.url = server.url(path);
    return r;
  }
  // Waits until the server has no connection left open.
  bool serverIdle() const {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + kHTTPSWait;
    while (server.openConnections() != 0) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  LocalHTTPSServer server;
  CompletionRecorder done;
};

} // namespace twk::testing
