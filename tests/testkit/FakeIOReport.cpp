/*
 * Builds channel values, plays back scripted samples through the bindings, and answers controller
 * requests from a key table. Subscriptions get ids from a counter, and each sample comes from the
 * front of the queue for its subscription's id, so a queue can be filled before the subscription
 * exists. The mutex covers ids, queues and the sample count, but not the public groups map.
 */
#include "testkit/FakeIOReport.h"

#include <bit>
#include <cstring>

namespace twk::testing {

IOReportChannel
stateChannel(std::string name,
             std::vector<std::pair<std::string, std::int64_t>> states,
             std::string group, std::string subgroup) {
  IOReportChannel c;
  c.group = std::move(group);
  c.subgroup = std::move(subgroup);
  c.name = std::move(name);
  std::vector<IOReportState> list;
  for (auto &[state, residency] : states)
    list.push_back(IOReportState{std::move(state), residency});
  c.value = std::move(list);
  return c;
}

IOReportChannel energyChannel(std::string name, std::optional<std::string> unit,
                              std::int64_t value) {
  IOReportChannel c;
  c.group = "Energy Model";
  c.name = std::move(name);
  c.unit = std::move(unit);
  c.value = value;
  return c;
}

FakeIOReport::FakeIOReport() {
  useValueAccessors(bindings_);
  // The lambdas capture this, so bindings copied out of the fake must not be called after it is
  // gone.
  bindings_.copyChannelsInGroup = [this](std::string_view group,
                                         std::optional<std::string_view> sub)
      -> std::optional<IOReportChannels> {
    const auto it =
        groups.find({std::string(group), std::string(sub.value_or(""))});
    if (it == groups.end())
      return std::nullopt;
    return it->second;
  };
  bindings_.createSubscription =
      [this](IOReportChannels &) -> std::optional<IOReportSubscription> {
    std::lock_guard lock(mutex_);
    return IOReportSubscription{nextId_++};
  };
  bindings_.createSamples =
      [this](const IOReportSubscription &s,
             const IOReportChannels &) -> std::optional<IOReportSample> {
    std::lock_guard lock(mutex_);
    // Counted before the queue is checked, so failed attempts count too.
    ++samples_;
    auto &queue = queues_[s.id];
    if (queue.empty())
      return std::nullopt;
    auto sample = std::move(queue.front());
    queue.pop_front();
    return sample;
  };
}

void FakeIOReport::script(std::uint64_t subscription,
                          std::vector<std::optional<IOReportSample>> samples) {
  std::lock_guard lock(mutex_);
  auto &queue = queues_[subscription];
  for (auto &s : samples)
    queue.push_back(std::move(s));
}

void FakeIOReport::scriptWindow(std::uint64_t subscription,
                                IOReportChannels channels) {
  IOReportChannels zero = channels;
  for (IOReportChannel &c : zero) {
    // State names and their order are kept and only the residencies cleared, so both samples list
    // the same states; any other value becomes the integer 0.
    if (auto *states = std::get_if<std::vector<IOReportState>>(&c.value))
      for (IOReportState &s : *states)
        s.residency = 0;
    else
      c.value = std::int64_t{0};
  }
  script(subscription, {IOReportSample{std::move(zero)},
                        IOReportSample{std::move(channels)}});
}

int FakeIOReport::subscriptionsMade() const {
  std::lock_guard lock(mutex_);
  // nextId_ starts at 1: after two subscriptions it is 3 and this returns 2.
  return static_cast<int>(nextId_ - 1);
}

int FakeIOReport::samplesTaken() const {
  std::lock_guard lock(mutex_);
  return samples_;
}

bool FakeSMCClient::callStructMethod(std::uint32_t selector,
                                     const SMCBlock &input, SMCBlock &output,
                                     std::size_t &outputSize) {
  // The size before the push is the zero-based number of this exchange. With failFromCall at 2,
  // the third call is the first to fail.
  const int call = static_cast<int>(requests.size());
  requests.push_back(input);
  sizesGiven.push_back(outputSize);
  if (selector != 2 || (failFromCall && call >= *failFromCall))
    return false;
  // The key arrives as a native 32-bit code, first character highest.
  std::string name(4, ' ');
  std::uint32_t code = 0;
  std::memcpy(&code, input.data(), 4);
  // For the code 0x666C7420, shifts of 24, 16, 8 and 0 give 'f', 'l', 't' and ' '.
  for (int i = 0; i < 4; ++i)
    name[i] = static_cast<char>(code >> (8 * (3 - i)));
  output.fill(0);
  const auto it = keys.find(name);
  // A missing key still returns true; the miss shows only in byte 40 of the output.
  if (it == keys.end()) {
    output[40] = 0x84;
    return true;
  }
  // Byte 42 of the request picks the answer: 9 gets the key's size and type, anything else its
  // value.
  if (input[42] == 9) {
    const std::uint32_t size = 4;
    std::memcpy(output.data() + 28, &size, 4);
    std::memcpy(output.data() + 32, &it->second.type, 4);
    output[36] = 0xD4;
    return true;
  }
  // The float goes out lowest byte first whatever the host's byte order: 1.0f is 0x3F800000 and
  // gives 00 00 80 3F.
  const auto bits = std::bit_cast<std::uint32_t>(it->second.value);
  for (int i = 0; i < 4; ++i)
    output[48 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return true;
}

std::unique_ptr<SMCUserClient> FakeSMCService::open() const {
  ++opens;
  // The client is moved out, so a second open returns null unless the test has set a new one.
  return std::move(client);
}

} // namespace twk::testing
