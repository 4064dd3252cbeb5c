/*
 * Holds the network state a test sets and hands it to the code under test, with a mutex in each
 * fake so the two may run on different threads. The address and proxy fakes return copies of the
 * last value set. The HTTP fake runs no completion inside send: it queues it until the test calls
 * completeNext, directly or through answerNext or failNext.
 */
#include "testkit/FakeNetwork.h"

namespace twk::testing {

std::optional<std::vector<InterfaceAddress>>
FakeInterfaceAddresses::interfaceAddresses() const {
  std::lock_guard lock(mutex_);
  // Counted even when the list is unavailable.
  ++lookups_;
  return list_;
}

int FakeInterfaceAddresses::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

void FakeInterfaceAddresses::set(
    std::optional<std::vector<InterfaceAddress>> list) {
  std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

InterfaceAddress ipv4(std::string name, std::string address) {
  return InterfaceAddress{std::move(name), InterfaceAddress::Family::ipv4,
                          std::move(address)};
}

InterfaceAddress ipv6(std::string name) {
  return InterfaceAddress{std::move(name), InterfaceAddress::Family::other, ""};
}

InterfaceAddress noAddress(std::string name) {
  return InterfaceAddress{std::move(name), InterfaceAddress::Family::none, ""};
}

std::optional<ProxySettings> FakeProxySettings::systemProxySettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FakeProxySettings::set(std::optional<ProxySettings> settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
}

void FakeHTTPClient::send(HTTPRequest request, HTTPCompletion completion) {
  std::lock_guard lock(mutex_);
  // Only pending_ shrinks again, so requests() still shows a request after its completion.
  requests_.push_back(std::move(request));
  pending_.push_back(std::move(completion));
}

std::vector<HTTPRequest> FakeHTTPClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeHTTPClient::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t FakeHTTPClient::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

bool FakeHTTPClient::completeNext(HTTPOutcome outcome) {
  // Taken out under the lock but run after its release: a completion that sends another request
  // would otherwise lock mutex_ twice on one thread.
  HTTPCompletion completion;
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty())
      return false;
    completion = std::move(pending_.front());
    pending_.erase(pending_.begin());
  }
  if (completion)
    completion(std::move(outcome));
  return true;
}

bool FakeHTTPClient::answerNext(long status, std::string body) {
  // Any status, 500 included, arrives as a response with an empty error; failNext is the one that
  // leaves the response out.
  return completeNext(HTTPOutcome{HTTPResponse{status, std::move(body)}, ""});
}

bool FakeHTTPClient::failNext(std::string error) {
  return completeNext(HTTPOutcome{std::nullopt, std::move(error)});
}

} // namespace twk::testing
