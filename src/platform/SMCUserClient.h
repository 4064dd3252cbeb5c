// The management controller's user client: one method call exchanges an
// 80-byte parameter block for another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace twk {

inline constexpr std::size_t kSMCBlockSize = 80;
using SMCBlock = std::array<std::uint8_t, kSMCBlockSize>;

// An open connection to the controller.
class SMCUserClient {
public:
  virtual ~SMCUserClient() = default;
  // One exchange through method `selector`: `input` goes in, the reply is
  // written to `output`, and `outputSize` (in: the room, out: the bytes
  // written) follows it. False when the call itself failed.
  virtual bool callStructMethod(std::uint32_t selector, const SMCBlock &input,
                                SMCBlock &output, std::size_t &outputSize) = 0;
};

// Finds the controller's service and opens it.
class SMCService {
public:
  virtual ~SMCService() = default;
  // An open connection; null when there is no such service or it cannot be
  // opened.
  virtual std::unique_ptr<SMCUserClient> open() const = 0;
};

} // namespace twk
