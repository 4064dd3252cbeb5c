/*
 * Drives the IP reader with fake interfaces, proxy settings, HTTP client and clock, so that time
 * moves and lookups end only when a test says so. A sample reports the local addresses and proxy
 * state at once and may start a public lookup; a good answer posts a task, and the public fields
 * change only when that task runs. The fixture queues these tasks, which lets a test look at the
 * reader between the answer and the update. The concurrency test runs them on a second thread
 * instead. Static helpers for flags and the service URL are checked without a reader.
 */
#include "readers/IPReader.h"

#include "support/BuildValues.h"
#include "testkit/FakeNetwork.h"
#include "testkit/FakePlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace twk {
namespace {

using testing::FakeHTTPClient;
using testing::FakeInterfaceAddresses;
using testing::FakeProxySettings;
using testing::FakeWallClock;
using testing::ipv4;
using testing::ipv6;
using testing::noAddress;

const std::string kGlobe = "\xF0\x9F\x8C\x90";
// A flag is two regional indicator characters of four UTF-8 bytes each. The last byte counts up
// from 0xA6 for A, so D ends in 0xA9 and E in 0xAA.
const std::string kFlagDE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kFlagUS = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";

const char *kGoodUS =
    R"({"success":true,"ip":"198.51.100.4","country_code":"US","country":"United States"})";

struct IPReaderFixture : ::testing::Test {
  // Main-thread tasks wait here until the test runs them.
  IPReader::PostToMain queueOnMain() {
    return [this](std::function<void()> task) {
      mainTasks.push_back(std::move(task));
    };
  }
  void runMain() {
    // The queue is emptied before anything runs, so a task that posts another one does not change
    // the vector being walked; the new task waits for the next runMain(). The clear() is there
    // because a moved-from vector may hold anything.
    auto tasks = std::move(mainTasks);
    mainTasks.clear();
    for (auto &t : tasks)
      t();
  }
  // Answers the oldest pending lookup and runs the cache update it posts.
  void answer(long status, const std::string &body) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(http.answerNext(status, body));
    runMain();
  }
  // A sample that starts a lookup, answered with a good US answer.
  void fillCache() {
    // A lookup is due only when more than 60 s have passed since the last one, so 61 s makes the
    // sample start one whatever ran before.
    clock.advance(61);
    reader.sample();
    answer(200, kGoodUS);
    ASSERT_EQ(reader.cachedPublicInfo().cachedPublicIP, "198.51.100.4");
  }

  FakeInterfaceAddresses interfaces;
  FakeProxySettings proxy;
  FakeHTTPClient http;
  FakeWallClock clock{Time{1734441234.0}};
  std::vector<std::function<void()>> mainTasks;
  // Declared last, so it is built after the fakes and the task queue it works with and destroyed
  // before them.
  IPReader reader{interfaces, proxy, http, clock, queueOnMain()};
};

TEST_F(IPReaderFixture, LocalAndTunnelAddressesFromTheInterfaceList) {
  // For the physical address the rules depend on the order of the list: an en0 address replaces
  // whatever was found, even an earlier en0 one, while among the other en interfaces the first is
  // kept. For the tunnel address the first match stays, so ppp0 wins over the utun3 listed after
  // it. The name tun0 does not count as a tunnel.
  const struct {
    const char *name;
    std::optional<std::vector<InterfaceAddress>> list;
    const char *physical, *active;
  } kCases[] = {
      {"en0 wins over en5 listed first",
       std::vector{ipv4("en5", "10.0.0.7"), ipv4("en0", "192.168.1.20")},
       "192.168.1.20", ""},
      {"without en0 the first en wins",
       std::vector{ipv4("en1", "10.0.0.7"), ipv4("en2", "10.0.0.8")},
       "10.0.0.7", ""},
      {"a later en0 address replaces an earlier one",
       std::vector{ipv4("en0", "192.168.1.20"), ipv4("en0", "192.168.1.21")},
       "192.168.1.21", ""},
      {"loopback and IPv6 only",
       std::vector{ipv4("lo0", "127.0.0.1"), ipv6("en0")}, "", ""},
      {"a 127. address on en0 is skipped",
       std::vector{ipv4("en0", "127.0.0.2"), ipv4("en1", "10.0.0.7")},
       "10.0.0.7", ""},
      {"entries without an address are skipped",
       std::vector{noAddress("en0"), ipv4("en3", "10.0.0.9")}, "10.0.0.9", ""},
      {"the first tunnel address wins",
       std::vector{ipv4("ppp0", "10.64.0.1"), ipv4("utun3", "10.8.0.2"),
                   ipv4("ipsec0", "10.9.0.1"), ipv4("en0", "192.168.1.20")},
       "192.168.1.20", "10.64.0.1"},
      {"other interfaces are ignored",
       std::vector{ipv4("eth0", "192.168.1.5"), ipv4("tun0", "10.8.0.9"),
                   ipv4("bridge0", "192.168.2.1")},
       "", ""},
      {"no list at all", std::nullopt, "", ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // One reader serves all cases, so a result must come from the list set here and not from the
    // case before; that is why a missing list has to give two empty texts.
    interfaces.set(c.list);
    EXPECT_EQ(reader.localIPv4(),
              (IPReader::LocalAddresses{c.physical, c.active}));
  }
}

TEST_F(IPReaderFixture, ProxyStateAndTunnelGateway) {
  const auto en0 = ipv4("en0", "192.168.1.20");
  const struct {
    const char *name;
    std::optional<ProxySettings> settings;
    std::vector<InterfaceAddress> list;
    bool proxyDetected;
    const char *utunGateway;
  } kCases[] = {
      {"nothing configured",
       ProxySettings{{"HTTPEnable", 0}},
       {en0},
       false,
       ""},
      {"HTTPSEnable 1 alone",
       ProxySettings{{"HTTPSEnable", 1}},
       {en0},
       true,
       ""},
      {"HTTPEnable 1", ProxySettings{{"HTTPEnable", 1}}, {en0}, true, ""},
      {"SOCKSEnable 1", ProxySettings{{"SOCKSEnable", 1}}, {en0}, true, ""},
      {"HTTPEnable 2 is off",
       ProxySettings{{"HTTPEnable", 2}},
       {en0},
       false,
       ""},
      {"a text 1 is off", ProxySettings{{"HTTPEnable", "1"}}, {en0}, false, ""},
      {"a fraction is off",
       ProxySettings{{"HTTPEnable", 1.5}},
       {en0},
       false,
       ""},
      {"other keys do not count",
       ProxySettings{{"ProxyAutoConfigEnable", 1}},
       {en0},
       false,
       ""},
      {"a tunnel counts as a proxy",
       ProxySettings{},
       {ipv4("utun3", "10.8.0.2"), en0},
       true,
       "10.8.0.2"},
      {"a tunnel with the en0 address",
       ProxySettings{},
       {en0, ipv4("utun3", "192.168.1.20")},
       true,
       ""},
      {"no settings fall back to the tunnel",
       std::nullopt,
       {en0, ipv4("utun0", "10.8.0.2")},
       true,
       "10.8.0.2"},
      {"no settings and no tunnel", std::nullopt, {en0}, false, ""},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.set(c.settings);
    interfaces.set(c.list);
    EXPECT_EQ(reader.detectProxy(), c.proxyDetected);
    // Counted from here, after detectProxy(), so that only the list fetched by sample() is
    // measured. With a single list, the proxy state and the addresses of one sample describe the
    // same moment.
    const int lookups = interfaces.lookups();
    const IPMetrics m = reader.sample();
    EXPECT_EQ(interfaces.lookups() - lookups, 1) << "one list per sample";
    EXPECT_EQ(m.proxyDetected, c.proxyDetected);
    EXPECT_EQ(m.utunGateway, c.utunGateway);
    EXPECT_EQ(m.localIPv4, "192.168.1.20");
  }
}

TEST_F(IPReaderFixture, LookupsOncePerMinuteAndOnProxyChanges) {
  interfaces.set(std::vector{ipv4("en0", "192.168.1.20")});
  // The lookups fall at 0, 20, 40 and 100.5 s. A proxy change starts one at once and also restarts
  // the minute: at 100 s exactly 60 s have passed since the one at 40 s, which is not yet enough,
  // and half a second later it is.
  const struct {
    double advance;
    bool proxyOn;
    bool startsLookup;
  } kSteps[] = {
      {0, false, true},     // the first sample always looks up
      {10, false, false},   // 10 s later
      {10, true, true},     // proxy switched on: at once
      {10, true, false},    // still on
      {10, false, true},    // switched off again: at once
      {60.0, false, false}, // exactly 60 s after the last lookup
      {0.5, false, true},   // 60.5 s after it
      {30, false, false},
  };
  std::size_t expected = 0;
  int step = 0;
  for (const auto &s : kSteps) {
    SCOPED_TRACE(::testing::Message() << "step " << step++);
    clock.advance(s.advance);
    proxy.set(ProxySettings{{"HTTPEnable", s.proxyOn ? 1 : 0}});
    reader.sample();
    if (s.startsLookup) {
      ++expected;
      EXPECT_EQ(reader.lastPublicFetch(), clock.now());
    }
    // No request is answered in this test, so a lookup still under way does not hold back the next
    // one.
    EXPECT_EQ(http.requestCount(), expected);
  }
  for (const HTTPRequest &r : http.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "https://" + std::string(build::ipServiceHost) + "/");
  }
}

TEST_F(IPReaderFixture, AnswersUpdateTheCacheOrLeaveItAsItWas) {
  // Must equal what fillCache() leaves behind, since the cases with a bad answer expect the cache
  // to be unchanged.
  const IPReader::CachedPublicInfo previous{"198.51.100.4", kFlagUS,
                                            "United States"};
  // An answer counts only if success is the JSON value true and ip is text; the text "true" is
  // refused. The other fields are optional, and a good answer replaces all three cached texts
  // together: without a country the region becomes empty instead of keeping "United States" next
  // to a new address.
  const struct {
    const char *name;
    long status;
    const char *body; // null: the request fails without a response
    IPReader::CachedPublicInfo after;
  } kCases[] = {
      {"lower-case code and no country",
       200,
       R"({"success":true,"ip":"203.0.113.7","country_code":"de"})",
       {"203.0.113.7", kFlagDE, ""}},
      {"a code without a flag",
       200,
       R"({"success":true,"ip":"203.0.113.8","country_code":"LU","country":"Luxembourg"})",
       {"203.0.113.8", kGlobe, "Luxembourg"}},
      {"no code",
       200,
       R"({"success":true,"ip":"203.0.113.9","country":"Nowhere"})",
       {"203.0.113.9", kGlobe, "Nowhere"}},
      {"a code that is not text",
       200,
       R"({"success":true,"ip":"203.0.113.10","country_code":49,"country":7})",
       {"203.0.113.10", kGlobe, ""}},
      // The status code is not examined: a good body is a good answer.
      {"status 500 with a good body",
       500,
       R"({"success":true,"ip":"203.0.113.11","country_code":"de","country":"Germany"})",
       {"203.0.113.11", kFlagDE, "Germany"}},
      {"success false", 200,
       R"({"success":false,"ip":"203.0.113.12","message":"reserved range"})",
       previous},
      {"status 500 with an error body", 500,
       R"({"success":false,"message":"internal error"})", previous},
      {"success as text", 200, R"({"success":"true","ip":"203.0.113.13"})",
       previous},
      {"no success", 200, R"({"ip":"203.0.113.14"})", previous},
      {"no ip", 200, R"({"success":true,"country_code":"DE"})", previous},
      {"ip not text", 200, R"({"success":true,"ip":3405803783})", previous},
      {"not JSON", 200, "<html>502 Bad Gateway</html>", previous},
      {"truncated JSON", 200, R"({"success":true,"ip":"203.0.)", previous},
      {"a JSON array", 200, R"([{"success":true,"ip":"203.0.113.15"}])",
       previous},
      {"an empty body", 200, "", previous},
      {"no response", 0, nullptr, previous},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case needs the US answer back in the cache, because a good answer in the case before
    // has replaced it. The further 61 s make the next sample start the lookup under test.
    fillCache();
    clock.advance(61);
    const IPMetrics started = reader.sample();
    if (c.body != nullptr) {
      answer(c.status, c.body);
    } else {
      // A null body cannot go through answer(), which needs a std::string. The main queue is still
      // run, so that a task posted on failure would show up as a changed cache.
      ASSERT_TRUE(http.failNext());
      runMain();
    }
    EXPECT_EQ(reader.cachedPublicInfo(), c.after);
    // The sample that started the lookup showed the values before it; the
    // next one shows the cache as it is now.
    EXPECT_EQ(started.publicIP, previous.cachedPublicIP);
    // The clock has not moved since the lookup began, so this sample starts no other. One left
    // pending would be the oldest and would take the answer meant for the next case.
    const IPMetrics next = reader.sample();
    EXPECT_EQ(next.publicIP, c.after.cachedPublicIP);
    EXPECT_EQ(next.regionFlag, c.after.cachedFlag);
    EXPECT_EQ(next.regionName, c.after.cachedRegion);
  }
}

TEST_F(IPReaderFixture, PublicFieldsStayEmptyUntilTheFirstAnswer) {
  const IPMetrics first = reader.sample();
  EXPECT_EQ(http.pendingCount(), 1u);
  EXPECT_EQ(first.publicIP, "");
  EXPECT_EQ(first.regionFlag, "");
  EXPECT_EQ(first.regionName, "");
  // Answered, but the update has not reached the main thread yet.
  ASSERT_TRUE(http.answerNext(200, kGoodUS));
  // The clock stands still, so this sample starts no second lookup, and it must not see the answer
  // before the queued task has run.
  EXPECT_EQ(reader.sample().publicIP, "");
  runMain();
  const IPMetrics later = reader.sample();
  EXPECT_EQ(later.publicIP, "198.51.100.4");
  EXPECT_EQ(later.regionFlag, kFlagUS);
  EXPECT_EQ(later.regionName, "United States");
}

TEST(IPReaderFlag, CodesAndTheGlobe) {
  // Case is ignored in both letters. A code needs exactly two letters and an entry in the table:
  // LU has the right form but no entry, so it gets the globe like the empty text and USA do.
  const struct {
    const char *code;
    std::string flag;
  } kCases[] = {
      {"US", kFlagUS},
      {"us", kFlagUS},
      {"de", kFlagDE},
      {"dE", kFlagDE},
      {"CN", "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"},
      {"HU", "\xF0\x9F\x87\xAD\xF0\x9F\x87\xBA"},
      {"ZA", "\xF0\x9F\x87\xBF\xF0\x9F\x87\xA6"},
      {"LU", kGlobe},
      {"ZZ", kGlobe},
      {"", kGlobe},
      {"U", kGlobe},
      {"USA", kGlobe},
      {"U\xC3\x9F", kGlobe},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IPReader::flag(c.code), c.flag);
  }
}

TEST(IPReaderFlag, EveryCodeOfTheTableHasItsOwnFlag) {
  const char *kCodes[] = {"CN", "HK", "TW", "MO", "US", "CA", "GB", "JP", "KR",
                          "DE", "FR", "IT", "ES", "NL", "CH", "SE", "NO", "FI",
                          "DK", "AU", "NZ", "SG", "IN", "BR", "RU", "MX", "AR",
                          "ZA", "AE", "IL", "TR", "TH", "VN", "MY", "ID", "PH",
                          "PT", "AT", "BE", "IE", "PL", "GR", "CZ", "HU"};
  std::set<std::string> seen;
  for (const char *code : kCodes) {
    SCOPED_TRACE(code);
    const std::string f = IPReader::flag(code);
    // An ASSERT, because the lines below index up to byte 7.
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f.substr(0, 3), "\xF0\x9F\x87");
    // The cast is needed where char is signed: 0xA6 and above would read as negative and never
    // match. For Z the offset is 25, which gives 0xBF.
    EXPECT_EQ(static_cast<unsigned char>(f[3]), 0xA6 + (code[0] - 'A'));
    EXPECT_EQ(static_cast<unsigned char>(f[7]), 0xA6 + (code[1] - 'A'));
    seen.insert(f);
  }
  // The list holds 44 codes, so a smaller set means that two codes share a flag or that one is
  // listed twice. A code added to the list has to raise this number.
  EXPECT_EQ(seen.size(), 44u);
}

TEST(IPReaderServiceURL, BuiltFromTheHostOrReplacedWhole) {
  // An override that is not empty is used whole and the host is then ignored, even if the override
  // is unusable: "not a url" gives nothing instead of falling back to ipwho.is. A usable override
  // has a scheme that starts with a letter, and something after the "://".
  const struct {
    const char *override;
    const char *host;
    std::optional<std::string> url;
  } kCases[] = {
      {"", "ipwho.is", "https://ipwho.is/"},
      {"https://127.0.0.1:8443/", "ipwho.is", "https://127.0.0.1:8443/"},
      {"", "", std::nullopt},
      {"", "bad host", std::nullopt},
      {"not a url", "ipwho.is", std::nullopt},
      {"://example", "ipwho.is", std::nullopt},
      {"https://", "ipwho.is", std::nullopt},
      {"1https://x/", "ipwho.is", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.override << " | " << c.host);
    EXPECT_EQ(IPReader::serviceURL(c.override, c.host), c.url);
  }
}

TEST_F(IPReaderFixture, AnUnusableURLStillCountsAsALookup) {
  IPReader broken{interfaces, proxy, http, clock, queueOnMain(), "", ""};
  broken.sample();
  const Time first = clock.now();
  // The time is stamped although no request went out. Without the stamp a reader with an unusable
  // URL would try again on every sample.
  EXPECT_EQ(broken.lastPublicFetch(), first);
  EXPECT_EQ(http.requestCount(), 0u);
  clock.advance(30);
  broken.sample();
  EXPECT_EQ(broken.lastPublicFetch(), first) << "the next try waits a minute";
}

TEST_F(IPReaderFixture, AnAnswerAfterTheReaderIsGoneDoesNothing) {
  {
    // Gone before the answer arrives: nothing reaches the main thread.
    auto gone = std::make_unique<IPReader>(interfaces, proxy, http, clock,
                                           queueOnMain());
    gone->sample();
    gone.reset();
    // The request outlives the reader: it is still pending in the client, and its completion has
    // to notice that the reader is gone before posting anything.
    ASSERT_TRUE(http.answerNext(200, kGoodUS));
    EXPECT_TRUE(mainTasks.empty());
  }
  {
    // Gone after the answer, before the main thread ran the update.
    auto gone = std::make_unique<IPReader>(interfaces, proxy, http, clock,
                                           queueOnMain());
    gone->sample();
    ASSERT_TRUE(http.answerNext(200, kGoodUS));
    // Makes sure the update really is waiting; with an empty queue the runMain() below would test
    // nothing.
    ASSERT_EQ(mainTasks.size(), 1u);
    gone.reset();
    // The queued task now runs without its reader. No EXPECT follows: the test passes if the task
    // ends without touching the destroyed object.
    runMain();
  }
}

// The main thread writes answers from two lookups while the sampling pass
// keeps reading: every sample holds the three texts of one answer.
TEST(IPReaderConcurrency, SamplesNeverMixTwoAnswers) {
  // These are local because the fixture's task queue is a plain vector without a lock, which two
  // threads could not share. Here the posted task runs directly on the thread that answers, so
  // cache writes and samples overlap.
  FakeInterfaceAddresses interfaces;
  FakeProxySettings proxy;
  FakeHTTPClient http;
  FakeWallClock clock;
  // The answering thread stands in for the main thread.
  IPReader reader{interfaces, proxy, http, clock,
                  [](std::function<void()> task) { task(); }};
  const char *kA =
      R"({"success":true,"ip":"198.51.100.4","country_code":"US","country":"United States"})";
  const char *kB =
      R"({"success":true,"ip":"203.0.113.7","country_code":"DE","country":"Germany"})";

  std::atomic<bool> done{false};
  std::thread answering([&] {
    int n = 0;
    while (!done) {
      // With no lookup pending the thread yields and tries again. The counter goes up on those
      // turns too, so the two answers need not alternate strictly; the checks accept either one.
      if (!http.answerNext(200, (n % 2) ? kB : kA))
        std::this_thread::yield();
      ++n;
    }
  });
  // Enough rounds for torn results to show; under TSan each round costs
  // far more and a tenth of them still interleaves the two threads well.
#if defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 2000;
#else
  constexpr int kRounds = 20000;
#endif
  for (int i = 0; i < kRounds; ++i) {
    // More than a minute per round, so each sample starts a lookup and the answering thread keeps
    // getting work.
    clock.advance(61);
    const IPMetrics m = reader.sample();
    const bool empty =
        m.publicIP.empty() && m.regionFlag.empty() && m.regionName.empty();
    // All three texts are compared together: a US address with the German flag fits neither a nor
    // b and fails the round. The empty state is allowed because the first samples can come before
    // any answer.
    const bool a = m.publicIP == "198.51.100.4" && m.regionFlag == kFlagUS &&
                   m.regionName == "United States";
    const bool b = m.publicIP == "203.0.113.7" && m.regionFlag == kFlagDE &&
                   m.regionName == "Germany";
    ASSERT_TRUE(empty || a || b) << m.publicIP << " " << m.regionName;
  }
  // Has to come before join(), as the other thread loops until it sees the flag. Lookups still
  // pending at that point are left unanswered.
  done = true;
  answering.join();
}

} // namespace
} // namespace twk
