// Access to the management controller's power keys: one connection per
// process, opened by the first caller, shared by the sampling pass and the
// diagnostics report.
#pragma once

#include "platform/SMCUserClient.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace twk {

// A key or type as a four-character code, first character in the most
// significant byte. Reads the first four bytes of `key`.
std::uint32_t fourCharCode(const char *key);

// The two requests, byte for byte: key information (command 9) and a value
// read (command 5) that copies bytes 28-39 of the key-information reply.
SMCBlock smcKeyInfoRequest(std::uint32_t key);
SMCBlock smcReadRequest(std::uint32_t key, const SMCBlock &keyInfoReply);

// Opens its service at most once, on the first call that needs it; calls
// from several threads are serialised.
class SMCConnection {
public:
  explicit SMCConnection(const SMCService *service);

  // 1 when the connection is open, else 0.
  std::int32_t available();
  // The value of a single-precision floating-point key, or -1.0 on any
  // failure.
  double read(const char *key);

private:
  const SMCService *service_;
  std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<SMCUserClient> client_;
};

// Names the service the process-wide connection opens. Call once at
// startup, before the first SMCPowerAvailable or SMCPowerRead; without it
// the connection never opens.
void SMCUseService(const SMCService *service);

} // namespace twk

extern "C" {
// 1 when the process-wide connection is open, else 0; the first call makes
// the only attempt to open it.
std::int32_t SMCPowerAvailable(void);
// The value of a four-character floating-point key, or -1.0 on any failure.
double SMCPowerRead(const char *key);
}
