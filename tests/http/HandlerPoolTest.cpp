#include "http/HandlerPool.h"

#include "http/HTTPServer.h"
#include "platform/linux/network/LoopbackSocket.h"
#include "testkit/FakePlatform.h"
#include "testkit/TcpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;

// Jobs that block until released, counting how many run at once.
struct Jobs {
  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex);
      ++running;
      ++started;
      peak = std::max(peak, running);
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      --running;
      ++done;
      changed.notify_all();
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  template <class P> bool waitUntil(P p) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, p);
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int running = 0, started = 0, done = 0, peak = 0;
};

template <class F> bool eventually(F condition) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(HandlerPoolTest, GrowsWhileJobsBlockUpToItsBound) {
  Jobs jobs;
  HandlerPool pool(3, 10s);
  for (int i = 0; i < 5; ++i)
    pool.post(jobs.job());
  ASSERT_TRUE(jobs.waitUntil([&] { return jobs.running == 3; }));
  EXPECT_EQ(pool.threadCount(), 3u);
  jobs.release();
  ASSERT_TRUE(jobs.waitUntil([&] { return jobs.done == 5; }));
  EXPECT_EQ(jobs.peak, 3) << "the bound held while jobs queued";
}

// Real time on purpose: idle threads end after a spell of the real clock.
TEST(HandlerPoolTest, IdleThreadsAreReusedAndEndAfterTheIdleTimeout) {
  Jobs jobs;
  jobs.released = true;
  HandlerPool pool(64, 200ms);
  for (int i = 0; i < 20; ++i) {
    pool.post(jobs.job());
    ASSERT_TRUE(jobs.waitUntil([&, n = i + 1] { return jobs.done == n; }));
    // Time for the thread to wait for work again.
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(pool.threadCount(), 3u) << "one job at a time needs one thread";
  EXPECT_TRUE(eventually([&] { return pool.threadCount() == 0; }));
  pool.post(jobs.job());
  EXPECT_TRUE(jobs.waitUntil([&] { return jobs.done == 21; }));
}

// What a running job reaches may go as soon as the pool has: the pool waits
// for the job (ASan sees a job that outlived what it touched), and ends once
// what the job waits for ends.
TEST(HandlerPoolTest, DestructionDropsQueuedJobsAndWaitsForRunningOnes) {
  Jobs jobs;
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> queuedCapture = witness;
  auto reached = std::make_unique<int>(0);
  std::thread releaser;
  {
    HandlerPool pool(1, 10s);
    pool.post([&] {
      jobs.job()();
      ++*reached;
    });
    ASSERT_TRUE(jobs.waitUntil([&] { return jobs.running == 1; }));
    pool.post([w = std::move(witness)] { ++*w; });
    // Released while the pool is being destroyed (or just before).
    releaser = std::thread([&] { jobs.release(); });
  }
  EXPECT_TRUE(queuedCapture.expired()) << "the queued job was destroyed unrun";
  EXPECT_EQ(*reached, 1) << "the running job finished first";
  reached.reset();
  releaser.join();
}

// The server on top: a handler blocked when the server goes holds the
// teardown only until it returns; its connection is dropped, and nothing
// it reached is used afterwards.
TEST(HandlerPoolTest, ServerGoesWhileAHandlerBlocks) {
  testing::FakeLog log;
  LinuxLoopbackSockets sockets;
  Jobs jobs;
  auto reached = std::make_unique<int>(0);
  auto server = std::make_unique<HTTPServer>(log, sockets, 0);
  server->routes["/slow"] = {std::nullopt, [&] {
                               jobs.job()();
                               ++*reached;
                               return std::string("{}");
                             }};
  server->start();
  ASSERT_TRUE(server->listeningPort());
  std::thread client([port = *server->listeningPort()] {
    // Closed without a response, or answered if the handler won the race.
    (void)testing::exchange(port, "GET /slow HTTP/1.1\r\n\r\n");
  });
  ASSERT_TRUE(jobs.waitUntil([&] { return jobs.running == 1; }));
  std::thread releaser([&] { jobs.release(); });
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(*reached, 1);
  reached.reset();
  releaser.join();
  client.join();
}

} // namespace
} // namespace twk
