// Prints what one network identity sample costs on this machine with the
// real interface list and proxy variables. The lookup itself goes to a
// client that never sends anything, so the figure is the sampling pass's
// share only.
#include "platform/Clock.h"
#include "platform/linux/network/LinuxInterfaceAddresses.h"
#include "platform/linux/network/LinuxProxySettings.h"
#include "readers/IPReader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

class NullHTTPClient final : public twk::HTTPClient {
public:
  void send(twk::HTTPRequest, twk::HTTPCompletion) override { ++sent; }
  int sent = 0;
};

} // namespace

int main() {
  const twk::InterfaceNaming naming(twk::SystemRoots::fromEnvironment());
  twk::LinuxInterfaceAddresses interfaces(naming);
  twk::LinuxProxySettings proxy(
      [](const char *name) -> const char * { return std::getenv(name); });
  NullHTTPClient http;
  twk::IPReader reader(interfaces, proxy, http,
                       twk::SystemWallClock::instance(),
                       [](std::function<void()>) {});

  constexpr int kSamples = 20000;
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < kSamples; ++i)
    bytes += reader.sample().localIPv4.size();
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  std::printf("IPReader::sample: %.2f us per sample over %d samples "
              "(%d lookup started, %zu address bytes)\n",
              elapsed.count() / kSamples, kSamples, http.sent, bytes);
  return 0;
}
