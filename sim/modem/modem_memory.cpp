/*
 * Adds a side effect to plain RAM: a read that shows one stuck bit, and a write that tells its
 * owner when the first word was touched.
 */
#include "modem/modem_memory.h"

namespace sim {

void FaultyRam::StickBit(std::uint32_t offset, unsigned bit, bool high) {
  stuck_ = offset < Bytes().size();
  stuckOffset_ = offset;
  stuckMask_ = static_cast<std::uint8_t>(1u << (bit & 7u));
  stuckHigh_ = high;
}

bool FaultyRam::Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) {
  RamRegion::Read(offset, out, length);
  // Only the copy handed out changes. The subtraction can't wrap, as the offset is compared first.
  if (stuck_ && stuckOffset_ >= offset && stuckOffset_ - offset < length) {
    std::uint8_t& cell = out[stuckOffset_ - offset];
    cell = static_cast<std::uint8_t>(stuckHigh_ ? cell | stuckMask_ : cell & ~stuckMask_);
  }
  return true;
}

bool MailboxRam::Write(std::uint32_t offset, const std::uint8_t* in, std::uint32_t length) {
  RamRegion::Write(offset, in, length);
  // Only a write that reaches the first word's bytes is a write of MB_GO.
  if (offset < 4 && onGoWritten) onGoWritten();
  return true;
}

}  // namespace sim
