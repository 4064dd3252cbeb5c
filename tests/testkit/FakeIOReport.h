// The performance-state and energy bindings over scripted channels and
// samples, with helpers to build channels as a provider reports them.
#pragma once

#include "platform/IOReport.h"
#include "platform/SMCUserClient.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace twk::testing {

// A state channel with (state name, residency) pairs.
IOReportChannel
stateChannel(std::string name,
             std::vector<std::pair<std::string, std::int64_t>> states,
             std::string group = "CPU Stats",
             std::string subgroup = "CPU Complex Performance States");

// An energy counter channel; no unit label when `unit` is nothing.
IOReportChannel energyChannel(std::string name, std::optional<std::string> unit,
                              std::int64_t value);

class FakeIOReport {
public:
  FakeIOReport();

  // Every binding present; delta = the later sample minus the earlier.
  const IOReportBindings &bindings() const { return bindings_; }

  // The channels of a group: key (group, subgroup), an empty subgroup
  // standing for "no subgroup".
  std::map<std::pair<std::string, std::string>, IOReportChannels> groups;

  // Samples served in order to the subscription with this id (ids are
  // given out 1, 2, ... in the order subscriptions are made); nothing
  // scripts a failed sample, and an empty queue fails too.
  void script(std::uint64_t subscription,
              std::vector<std::optional<IOReportSample>> samples);
  // Scripts one window: a zero sample, then one whose channels hold these
  // residencies, so the window's delta is exactly `channels`.
  void scriptWindow(std::uint64_t subscription, IOReportChannels channels);

  int subscriptionsMade() const;
  int samplesTaken() const;

private:
  IOReportBindings bindings_;
  mutable std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  int samples_ = 0;
  std::map<std::uint64_t, std::deque<std::optional<IOReportSample>>> queues_;
};

// A controller client answering from a key table, recording every request.
class FakeSMCClient final : public SMCUserClient {
public:
  struct Key {
    std::uint32_t type = 0x666C7420; // "flt "
    float value = 0;
  };
  bool callStructMethod(std::uint32_t selector, const SMCBlock &input,
                        SMCBlock &output, std::size_t &outputSize) override;

  std::map<std::string, Key> keys;
  // Fails the call itself from this exchange on (counted from 0).
  std::optional<int> failFromCall;
  std::vector<SMCBlock> requests;
  std::vector<std::size_t> sizesGiven;
};

// Hands out one client per open; counts the attempts.
class FakeSMCService final : public SMCService {
public:
  std::unique_ptr<SMCUserClient> open() const override;
  // Null: the service cannot be opened.
  mutable std::unique_ptr<FakeSMCClient> client;
  mutable int opens = 0;
};

} // namespace twk::testing
