#include "power/SMCBridge.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace twk {

namespace {

constexpr std::uint32_t kSelector = 2;
constexpr std::uint8_t kCommandReadKeyInfo = 9;
constexpr std::uint8_t kCommandReadBytes = 5;
constexpr std::size_t kKeyOffset = 0;
constexpr std::size_t kDataTypeOffset = 32;
constexpr std::size_t kInfoCopyOffset = 28;
constexpr std::size_t kInfoCopySize = 12;
constexpr std::size_t kResultOffset = 40;
constexpr std::size_t kCommandOffset = 42;
constexpr std::size_t kValueOffset = 48;
constexpr std::uint32_t kTypeFloat = 0x666C7420; // "flt "

void putNative32(SMCBlock &block, std::size_t offset, std::uint32_t v) {
  std::memcpy(block.data() + offset, &v, sizeof v);
}

std::uint32_t getNative32(const SMCBlock &block, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, block.data() + offset, sizeof v);
  return v;
}

float littleEndianFloat(const SMCBlock &block, std::size_t offset) {
  std::uint32_t bits = static_cast<std::uint32_t>(block[offset]) |
                       static_cast<std::uint32_t>(block[offset + 1]) << 8 |
                       static_cast<std::uint32_t>(block[offset + 2]) << 16 |
                       static_cast<std::uint32_t>(block[offset + 3]) << 24;
  return std::bit_cast<float>(bits);
}

// The service of the process-wide connection, named once at startup.
std::atomic<const SMCService *> processService{nullptr};

SMCConnection &processConnection() {
  // Built on first use from whatever service was named by then.
  static SMCConnection connection(processService.load());
  return connection;
}

} // namespace

std::uint32_t fourCharCode(const char *key) {
  std::uint32_t code = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    code = code << 8 | c;
    // A shorter string is padded with zero bytes, never read past its end.
    if (c == 0) {
      code <<= 8 * (3 - i);
      break;
    }
  }
  return code;
}

SMCBlock smcKeyInfoRequest(std::uint32_t key) {
  SMCBlock block{};
  putNative32(block, kKeyOffset, key);
  block[kCommandOffset] = kCommandReadKeyInfo;
  return block;
}

SMCBlock smcReadRequest(std::uint32_t key, const SMCBlock &keyInfoReply) {
  SMCBlock block{};
  putNative32(block, kKeyOffset, key);
  std::memcpy(block.data() + kInfoCopyOffset,
              keyInfoReply.data() + kInfoCopyOffset, kInfoCopySize);
  block[kCommandOffset] = kCommandReadBytes;
  return block;
}

SMCConnection::SMCConnection(const SMCService *service) : service_(service) {}

std::int32_t SMCConnection::available() {
  std::lock_guard lock(mutex_);
  if (client_)
    return 1;
  if (tried_)
    return 0;
  tried_ = true;
  if (service_ != nullptr)
    client_ = service_->open();
  return client_ ? 1 : 0;
}

double SMCConnection::read(const char *key) {
  if (key == nullptr || available() == 0)
    return -1.0;
  const std::uint32_t code = fourCharCode(key);
  // One exchange pair at a time on the shared connection.
  std::lock_guard lock(mutex_);
  SMCBlock reply{};
  std::size_t size = kSMCBlockSize;
  if (!client_->callStructMethod(kSelector, smcKeyInfoRequest(code), reply,
                                 size) ||
      reply[kResultOffset] != 0)
    return -1.0;
  if ((getNative32(reply, kDataTypeOffset) | 0x20u) != kTypeFloat)
    return -1.0;
  const SMCBlock readRequest = smcReadRequest(code, reply);
  // The reply block is reused as it stands, with the size left from the
  // first exchange.
  if (!client_->callStructMethod(kSelector, readRequest, reply, size) ||
      reply[kResultOffset] != 0)
    return -1.0;
  return static_cast<double>(littleEndianFloat(reply, kValueOffset));
}

void SMCUseService(const SMCService *service) { processService.store(service); }

} // namespace twk

extern "C" {

std::int32_t SMCPowerAvailable(void) {
  return twk::processConnection().available();
}

double SMCPowerRead(const char *key) {
  return twk::processConnection().read(key);
}
}
