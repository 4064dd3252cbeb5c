#include "power/SMCBridge.h"

#include "testkit/FakeIOReport.h"

#include <gtest/gtest.h>

#include <thread>

namespace twk {
namespace {

using testing::FakeSMCClient;
using testing::FakeSMCService;

TEST(SMCBlocks, EveryByteOfBothRequests) {
  EXPECT_EQ(fourCharCode("PSTR"), 0x50535452u);
  EXPECT_EQ(fourCharCode("PSTRX"), 0x50535452u);

  const SMCBlock info = smcKeyInfoRequest(fourCharCode("PSTR"));
  SMCBlock expected{};
  // The code in native (little-endian) order: "RTSP" in memory.
  expected[0] = 'R';
  expected[1] = 'T';
  expected[2] = 'S';
  expected[3] = 'P';
  expected[42] = 9;
  EXPECT_EQ(info, expected);

  SMCBlock reply{};
  for (std::size_t i = 0; i < reply.size(); ++i)
    reply[i] = static_cast<std::uint8_t>(0xA0 + i % 16);
  const SMCBlock read = smcReadRequest(fourCharCode("PSTR"), reply);
  expected[42] = 5;
  for (std::size_t i = 28; i < 40; ++i)
    expected[i] = reply[i];
  EXPECT_EQ(read, expected);
}

TEST(SMCConnectionTest, ReadsFloatKeysAndRejectsOthers) {
  FakeSMCService service;
  service.client = std::make_unique<FakeSMCClient>();
  FakeSMCClient &client = *service.client;
  client.keys["PSTR"] = {0x666C7420, 17.25f};
  client.keys["PDBR"] = {0x666C7400, 4.5f}; // "flt" and a zero byte
  client.keys["PBwo"] = {0x75693136, 9.0f}; // "ui16"
  client.keys["FLTx"] = {0x464C5420, 1.0f}; // "FLT " is not "flt "
  SMCConnection smc(&service);

  EXPECT_EQ(smc.read("PSTR"), 17.25);
  EXPECT_EQ(smc.read("PDBR"), 4.5);
  EXPECT_EQ(smc.read("PBwo"), -1.0);
  EXPECT_EQ(smc.read("FLTx"), -1.0);
  EXPECT_EQ(smc.read("NONE"), -1.0);
  EXPECT_EQ(service.opens, 1);

  // The value read reuses the reply block and the size the first call left;
  // both exchanges offer 80 bytes.
  ASSERT_GE(client.requests.size(), 2u);
  EXPECT_EQ(client.requests[1][42], 5);
  EXPECT_EQ(client.requests[1][36], 0xD4); // attributes copied
  EXPECT_EQ(client.sizesGiven[0], kSMCBlockSize);
  EXPECT_EQ(client.sizesGiven[1], kSMCBlockSize);

  client.failFromCall = static_cast<int>(client.requests.size()) + 1;
  EXPECT_EQ(smc.read("PSTR"), -1.0); // the value exchange fails
  EXPECT_EQ(smc.read("PSTR"), -1.0); // and the key information too
}

TEST(SMCConnectionTest, OneOpenAttemptEvenWhenItFails) {
  FakeSMCService service; // no client: the open fails
  SMCConnection smc(&service);
  EXPECT_EQ(smc.available(), 0);
  EXPECT_EQ(smc.read("PSTR"), -1.0);
  EXPECT_EQ(smc.available(), 0);
  EXPECT_EQ(service.opens, 1);

  SMCConnection noService(nullptr);
  EXPECT_EQ(noService.available(), 0);
  EXPECT_EQ(noService.read("PSTR"), -1.0);
}

TEST(SMCConnectionTest, RacingFirstCallsOpenOnce) {
  FakeSMCService service;
  service.client = std::make_unique<FakeSMCClient>();
  service.client->keys["PSTR"] = {0x666C7420, 3.0f};
  SMCConnection smc(&service);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k)
        if (smc.available() == 1 && smc.read("PSTR") == 3.0)
          ++good;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(service.opens, 1);
  EXPECT_EQ(good.load(), 200);
}

} // namespace
} // namespace twk
