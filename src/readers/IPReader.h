// The network identity of each snapshot: the local IPv4 address, the address
// of a tunnel interface, whether a proxy or tunnel is in use, and the public
// address with its country flag and name from a public IP-geolocation
// service. The public lookup runs asynchronously at most once a minute, or at
// once when the proxy state changes; its answer is cached for later samples.
#pragma once

#include "metrics/Metrics.h"
#include "platform/Clock.h"
#include "platform/HTTPClient.h"
#include "platform/InterfaceAddresses.h"
#include "platform/ProxySettings.h"
#include "support/BuildValues.h"
#include "support/Time.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace twk {

class IPReader {
public:
  // Runs a task on the main thread.
  using PostToMain = std::function<void(std::function<void()>)>;

  struct LocalAddresses {
    std::string physical;
    std::string active;
    bool operator==(const LocalAddresses &) const = default;
  };

  // `serviceURLOverride`, when not empty, replaces the service's URL
  // "https://<serviceHost>/".
  IPReader(const InterfaceAddressSource &interfaces,
           const ProxySettingsSource &proxySettings, HTTPClient &http,
           const WallClock &clock, PostToMain postToMain,
           std::string serviceURLOverride = {},
           std::string serviceHost = std::string(build::ipServiceHost));

  // Local facts now, the public ones as cached; may start a lookup.
  // Sampling queue.
  IPMetrics sample();
  LocalAddresses localIPv4() const;
  bool detectProxy() const;
  // The same, with the local addresses already read (a sample reads the
  // interface list once).
  bool detectProxy(const LocalAddresses &local) const;
  // Starts one public lookup and returns at once.
  void fetchPublicInfo();

  // The flag of a two-letter country code (any case); U+1F310 for a code
  // without a flag of its own.
  static std::string flag(std::string_view code);

  // The service's URL: the override when given, else "https://<host>/";
  // nothing when that is not a usable URL.
  static std::optional<std::string> serviceURL(std::string_view override,
                                               std::string_view host);

  // What a service answer says; nothing when it is not a JSON object with
  // "success" true and a string "ip". A missing or non-string
  // "country_code" or "country" reads as empty.
  struct PublicAnswer {
    std::string ip;
    std::string countryCode;
    std::string country;
    bool operator==(const PublicAnswer &) const = default;
  };
  static std::optional<PublicAnswer> parseAnswer(std::string_view body);

  // The public fields from the last successful lookup, copied together.
  struct CachedPublicInfo {
    std::string cachedPublicIP;
    std::string cachedFlag;
    std::string cachedRegion;
    bool operator==(const CachedPublicInfo &) const = default;
  };
  CachedPublicInfo cachedPublicInfo() const;
  Time lastPublicFetch() const { return lastPublicFetch_; }

private:
  // The three cached texts, written on the main thread and read by the
  // sampling pass, always together under one lock. Shared so that a lookup
  // still running when the reader goes away finds it gone.
  struct Cache {
    mutable std::mutex lock;
    CachedPublicInfo texts;
  };

  const InterfaceAddressSource &interfaces_;
  const ProxySettingsSource &proxySettings_;
  HTTPClient &http_;
  const WallClock &clock_;
  PostToMain postToMain_;
  std::string serviceURLOverride_;
  std::string serviceHost_;

  // Sampling queue only.
  Time lastPublicFetch_ = Time::distantPast();
  bool lastProxyState_ = false;
  std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
};

} // namespace twk
