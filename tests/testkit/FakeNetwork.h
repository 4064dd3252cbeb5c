// In-memory stand-ins for the network platform interfaces: a recorded
// interface list, a proxy settings map, and an HTTP client that records the
// requests it is given and completes them when the test says so.
#pragma once

#include "platform/HTTPClient.h"
#include "platform/InterfaceAddresses.h"
#include "platform/ProxySettings.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace twk::testing {

class FakeInterfaceAddresses final : public InterfaceAddressSource {
public:
  std::optional<std::vector<InterfaceAddress>>
  interfaceAddresses() const override;
  // Nothing makes the list unavailable.
  void set(std::optional<std::vector<InterfaceAddress>> list);
  // Times the list has been asked for.
  int lookups() const;

private:
  mutable std::mutex mutex_;
  mutable int lookups_ = 0;
  std::optional<std::vector<InterfaceAddress>> list_ =
      std::vector<InterfaceAddress>{};
};

// Shorthands for recorded entries.
InterfaceAddress ipv4(std::string name, std::string address);
InterfaceAddress ipv6(std::string name);
InterfaceAddress noAddress(std::string name);

class FakeProxySettings final : public ProxySettingsSource {
public:
  std::optional<ProxySettings> systemProxySettings() const override;
  // Nothing makes the settings unavailable.
  void set(std::optional<ProxySettings> settings);

private:
  mutable std::mutex mutex_;
  std::optional<ProxySettings> settings_ = ProxySettings{};
};

class FakeHTTPClient final : public HTTPClient {
public:
  void send(HTTPRequest request, HTTPCompletion completion) override;

  std::vector<HTTPRequest> requests() const;
  std::size_t requestCount() const;
  // Requests sent and not yet completed.
  std::size_t pendingCount() const;
  // Completes the oldest pending request on the calling thread; false when
  // none is pending.
  bool completeNext(HTTPOutcome outcome);
  // Shorthands for completeNext.
  bool answerNext(long status, std::string body);
  bool failNext(std::string error = "could not connect");

private:
  mutable std::mutex mutex_;
  std::vector<HTTPRequest> requests_;
  std::vector<HTTPCompletion> pending_;
};

} // namespace twk::testing
