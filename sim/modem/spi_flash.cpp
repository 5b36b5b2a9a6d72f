/*
 * Keeps the flash array, its status bits and its busy times, with time passed in by the caller
 * rather than run by a timer. An erase changes the bytes at once and only its end lies in the
 * future, so the old sector is kept for CutPower to restore in part. Erase, programming and a
 * power cut each call beforeChange before touching bytes and then raise the change count.
 */
#include "modem/spi_flash.h"

#include <algorithm>
#include <utility>

namespace sim {

SpiFlash::SpiFlash(std::vector<std::uint8_t> contents, std::uint32_t eraseSize,
                   std::uint32_t eraseBusyMs, bool isProtected)
    : bytes_(std::move(contents)),
      eraseSize_(eraseSize),
      eraseBusyMs_(eraseBusyMs),
      status_(isProtected ? STATUS_BLOCK_PROTECT : 0) {}

// The busy bit is worked out from the time and never stored in status_.
std::uint8_t SpiFlash::Status(std::uint64_t nowMs) const {
  return static_cast<std::uint8_t>(status_ | (Busy(nowMs) ? STATUS_BUSY : 0));
}

void SpiFlash::WriteEnable(std::uint64_t nowMs) {
  if (!Busy(nowMs)) status_ |= STATUS_WRITE_ENABLED;
}

void SpiFlash::WriteDisable(std::uint64_t nowMs) {
  if (!Busy(nowMs)) status_ &= static_cast<std::uint8_t>(~STATUS_WRITE_ENABLED);
}

void SpiFlash::WriteStatus(std::uint8_t value, std::uint64_t nowMs) {
  if (Busy(nowMs) || (status_ & STATUS_WRITE_ENABLED) == 0) return;
  status_ = static_cast<std::uint8_t>(value & STATUS_WRITABLE_BITS);  // the latch is spent too
}

void SpiFlash::SectorErase(std::uint32_t address, std::uint64_t nowMs) {
  if (Busy(nowMs) || (status_ & STATUS_WRITE_ENABLED) == 0) return;
  status_ &= static_cast<std::uint8_t>(~STATUS_WRITE_ENABLED);
  if (Protected()) return;
  // With 4 KiB sectors, address 0x012345 gives sector 0x012000.
  const std::uint32_t sector = Wrap(address) & ~(eraseSize_ - 1);
  if (beforeChange) beforeChange(sector, eraseSize_);
  beforeErase_.assign(bytes_.data() + sector, bytes_.data() + sector + eraseSize_);
  erasingSector_ = sector;
  for (std::uint32_t i = 0; i < eraseSize_; ++i) bytes_[sector + i] = 0xFF;
  erased_.push_back(sector);
  ++changes_;
  busyUntilMs_ = nowMs + eraseBusyMs_;
  // KeepBusyUntil moves only busyUntilMs_, so Erasing stays false while the agent programs.
  eraseUntilMs_ = busyUntilMs_;
}

void SpiFlash::CutPower(std::uint64_t nowMs) {
  if (!Erasing(nowMs)) return;
  if (beforeChange) beforeChange(erasingSector_, eraseSize_);
  // Restores the odd pages: in a 4 KiB sector, pages 1, 3 up to 15 return and the even ones stay
  // 0xFF.
  for (std::uint32_t page = PAGE_SIZE; page < eraseSize_; page += 2 * PAGE_SIZE) {
    const std::uint32_t length = eraseSize_ - page < PAGE_SIZE ? eraseSize_ - page : PAGE_SIZE;
    std::copy_n(beforeErase_.data() + page, length, bytes_.data() + erasingSector_ + page);
  }
  // A sector smaller than two pages keeps its first half instead.
  if (eraseSize_ <= PAGE_SIZE)
    std::copy_n(beforeErase_.data(), eraseSize_ / 2, bytes_.data() + erasingSector_);
  ++changes_;
  eraseUntilMs_ = busyUntilMs_ = nowMs;
}

// Checks protection but neither the busy time nor the write-enable latch. A range past the end is
// split: in a 64 KiB chip, 0x200 bytes at 0xFF00 become 0x100 there and 0x100 at 0.
bool SpiFlash::Program(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) {
  if (Protected()) return false;
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t at = Wrap(offset + done);
    const std::uint32_t toEnd = Size() - at;
    const std::uint32_t piece = length - done < toEnd ? length - done : toEnd;
    if (beforeChange) beforeChange(at, piece);
    for (std::uint32_t i = 0; i < piece; ++i) bytes_[at + i] &= data[done + i];
    done += piece;
  }
  ++changes_;
  return true;
}

void SpiFlash::KeepBusyUntil(std::uint64_t untilMs) {
  if (untilMs > busyUntilMs_) busyUntilMs_ = untilMs;
}

void SpiFlash::ReadRaw(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const {
  for (std::uint32_t i = 0; i < length; ++i) out[i] = bytes_[Wrap(offset + i)];
}

void SpiFlash::AddWeakCell(std::uint32_t offset, unsigned bit) {
  // Adding the same bit twice cancels it, since each entry inverts the read.
  weak_.push_back({Wrap(offset), static_cast<std::uint8_t>(1u << (bit & 7u))});
}

void SpiFlash::ApplyWeakCells(std::uint32_t offset, std::uint8_t* bytes,
                              std::uint32_t length) const {
  for (const WeakCell& cell : weak_) {
    // The read may wrap around the chip, so compare positions modulo its size.
    const std::uint32_t at = Wrap(cell.offset - offset);
    // In a 64 KiB chip, a read from 0xFFF0 finds cell 5 at index 0x15.
    if (at < length) bytes[at] ^= cell.mask;
  }
}

}  // namespace sim
