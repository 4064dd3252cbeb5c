#include "readers/IPReader.h"

#include "support/URL.h"

#include <nlohmann/json.hpp>

#include <array>

namespace twk {

namespace {

// The countries that have a flag of their own; every other code shows the
// globe.
constexpr std::array<std::string_view, 44> kFlagCodes = {
    "CN", "HK", "TW", "MO", "US", "CA", "GB", "JP", "KR", "DE", "FR",
    "IT", "ES", "NL", "CH", "SE", "NO", "FI", "DK", "AU", "NZ", "SG",
    "IN", "BR", "RU", "MX", "AR", "ZA", "AE", "IL", "TR", "TH", "VN",
    "MY", "ID", "PH", "PT", "AT", "BE", "IE", "PL", "GR", "CZ", "HU"};

// U+1F310 GLOBE WITH MERIDIANS.
constexpr std::string_view kGlobe = "\xF0\x9F\x8C\x90";

// The regional indicator symbol of an upper-case letter, U+1F1E6 + (L - 'A'),
// in UTF-8: F0 9F 87 (A6 + offset).
void appendRegionalIndicator(std::string &out, char letter) {
  out += "\xF0\x9F\x87";
  out += static_cast<char>(0xA6 + (letter - 'A'));
}

constexpr double kLookupIntervalSeconds = 60.0;

// A proxy switch counts as on when it is a number equal to 1.
bool isOn(const RegistryValue &value) {
  return value.isNumber() && value.asDouble() == 1.0;
}

bool isTunnelName(std::string_view name) {
  return name.starts_with("utun") || name.starts_with("ipsec") ||
         name.starts_with("ppp");
}

} // namespace

IPReader::IPReader(const InterfaceAddressSource &interfaces,
                   const ProxySettingsSource &proxySettings, HTTPClient &http,
                   const WallClock &clock, PostToMain postToMain,
                   std::string serviceURLOverride, std::string serviceHost)
    : interfaces_(interfaces), proxySettings_(proxySettings), http_(http),
      clock_(clock), postToMain_(std::move(postToMain)),
      serviceURLOverride_(std::move(serviceURLOverride)),
      serviceHost_(std::move(serviceHost)) {}

IPMetrics IPReader::sample() {
  const LocalAddresses local = localIPv4();
  const bool enabled = detectProxy(local);
  const std::string tunnel =
      !local.active.empty() && local.active != local.physical ? local.active
                                                              : std::string();
  const bool changed = enabled != lastProxyState_;
  lastProxyState_ = enabled;

  // Copied before a lookup starts, so that a lookup started by this sample
  // shows in later samples only, however quickly it is answered.
  CachedPublicInfo cached = cachedPublicInfo();

  if (clock_.now() - lastPublicFetch_ > kLookupIntervalSeconds || changed)
    fetchPublicInfo();

  IPMetrics m;
  m.localIPv4 = local.physical;
  m.publicIP = std::move(cached.cachedPublicIP);
  m.regionFlag = std::move(cached.cachedFlag);
  m.regionName = std::move(cached.cachedRegion);
  m.proxyDetected = enabled;
  m.utunGateway = tunnel;
  return m;
}

IPReader::LocalAddresses IPReader::localIPv4() const {
  const auto list = interfaces_.interfaceAddresses();
  if (!list)
    return {};
  LocalAddresses result;
  for (const InterfaceAddress &entry : *list) {
    if (entry.family != InterfaceAddress::Family::ipv4 || entry.address.empty())
      continue;
    const std::string_view name = entry.name;
    if (entry.address.starts_with("127."))
      continue;
    if (name == "en0") {
      result.physical = entry.address;
    } else if (name.starts_with("en")) {
      if (result.physical.empty())
        result.physical = entry.address;
    } else if (isTunnelName(name)) {
      if (result.active.empty())
        result.active = entry.address;
    }
  }
  return result;
}

bool IPReader::detectProxy() const { return detectProxy(localIPv4()); }

bool IPReader::detectProxy(const LocalAddresses &local) const {
  if (const auto settings = proxySettings_.systemProxySettings()) {
    for (std::string_view key : {"HTTPEnable", "HTTPSEnable", "SOCKSEnable"}) {
      const auto it = settings->find(key);
      if (it != settings->end() && isOn(it->second))
        return true;
    }
  }
  // A tunnel counts as a proxy.
  return !local.active.empty();
}

void IPReader::fetchPublicInfo() {
  // A lookup that fails still counts: the next one comes a minute later.
  lastPublicFetch_ = clock_.now();
  const auto url = serviceURL(serviceURLOverride_, serviceHost_);
  if (!url)
    return;

  // The completion holds only the cache, weakly, and the way to the main
  // thread; it never touches the reader itself.
  std::weak_ptr<Cache> weak = cache_;
  PostToMain post = postToMain_;
  HTTPRequest request;
  request.url = *url;
  http_.send(std::move(request), [weak, post](HTTPOutcome outcome) {
    if (weak.expired() || !outcome.response)
      return;
    auto answer = parseAnswer(outcome.response->body);
    if (!answer)
      return;
    post([weak, answer = std::move(*answer)] {
      auto cache = weak.lock();
      if (!cache)
        return;
      CachedPublicInfo texts{answer.ip, flag(answer.countryCode),
                             answer.country};
      std::lock_guard lock(cache->lock);
      cache->texts = std::move(texts);
    });
  });
}

std::string IPReader::flag(std::string_view code) {
  if (code.size() != 2)
    return std::string(kGlobe);
  std::string upper(code);
  for (char &c : upper) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view known : kFlagCodes) {
    if (known == upper) {
      std::string out;
      appendRegionalIndicator(out, upper[0]);
      appendRegionalIndicator(out, upper[1]);
      return out;
    }
  }
  return std::string(kGlobe);
}

std::optional<std::string> IPReader::serviceURL(std::string_view override,
                                                std::string_view host) {
  std::string url;
  if (!override.empty()) {
    url = override;
  } else {
    if (host.empty())
      return std::nullopt;
    url = "https://";
    url += host;
    url += '/';
  }
  if (!isUsableURL(url))
    return std::nullopt;
  return url;
}

std::optional<IPReader::PublicAnswer>
IPReader::parseAnswer(std::string_view body) {
  const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr,
                                         /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return std::nullopt;
  const auto success = doc.find("success");
  if (success == doc.end() || !success->is_boolean() || !success->get<bool>())
    return std::nullopt;
  const auto ip = doc.find("ip");
  if (ip == doc.end() || !ip->is_string())
    return std::nullopt;

  const auto text = [&doc](const char *key) {
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string()
               ? it->get_ref<const std::string &>()
               : std::string();
  };
  return PublicAnswer{ip->get_ref<const std::string &>(), text("country_code"),
                      text("country")};
}

IPReader::CachedPublicInfo IPReader::cachedPublicInfo() const {
  std::lock_guard lock(cache_->lock);
  return cache_->texts;
}

} // namespace twk
