// The modem's RAM regions that are more than plain memory.
#pragma once

#include <cstdint>
#include <functional>

#include "address_space.h"

namespace sim {

// RAM in which one cell may have a bit stuck at 0 or 1: the cell takes writes,
// but that bit always reads the stuck value.
class FaultyRam : public RamRegion {
 public:
  explicit FaultyRam(std::uint32_t size) : RamRegion(size) {}
  void StickBit(std::uint32_t offset, unsigned bit, bool high);
  bool Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override;

 private:
  bool stuck_ = false;
  std::uint32_t stuckOffset_ = 0;
  std::uint8_t stuckMask_ = 0;
  bool stuckHigh_ = false;
};

// The mailbox: RAM shared with the agent, which notices writes of its first
// word (MB_GO).
class MailboxRam : public RamRegion {
 public:
  explicit MailboxRam(std::uint32_t size) : RamRegion(size) {}
  bool Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) override;

  std::function<void()> onGoWritten;
};

}  // namespace sim
