// The modem's serial NOR flash chip as its SPI controller and the flashing
// agent reach it. It behaves like a datasheet part:
// - erased bytes read 0xFF and programming can only clear bits (AND);
// - write enable is needed before write-status and sector erase, and either
//   command spends it, whether the chip carried it out or not;
// - any block-protect bit in the status makes erase and programming refuse;
// - a sector erase erases the aligned sector of the chip's own erase size and
//   keeps the busy bit set for the erase time; while busy, every command but
//   read status is ignored;
// - addresses are taken modulo the chip's size, as a smaller chip ignores the
//   address bits it does not have.
// - a power cut while an erase runs leaves its sector partly erased: every
//   other 256-byte page keeps what it held, the others read 0xFF (a real
//   part promises nothing there; this is neither the old nor the erased
//   content, which is what a later run must not rely on).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class SpiFlash {
 public:
  static constexpr std::uint8_t STATUS_BUSY = 0x01;
  static constexpr std::uint8_t STATUS_WRITE_ENABLED = 0x02;
  static constexpr std::uint8_t STATUS_BLOCK_PROTECT = 0x1C;  // BP0-BP2
  static constexpr std::uint8_t STATUS_WRITABLE_BITS = 0x9C;  // BP0-BP2 and SRWD

  SpiFlash(std::vector<std::uint8_t> contents, std::uint32_t eraseSize, std::uint32_t eraseBusyMs,
           bool isProtected);

  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t EraseSize() const { return eraseSize_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // The status register as read-status delivers it at time now.
  std::uint8_t Status(std::uint64_t nowMs) const;
  bool Busy(std::uint64_t nowMs) const { return nowMs < busyUntilMs_; }
  std::uint64_t BusyUntil() const { return busyUntilMs_; }
  bool Protected() const { return (status_ & STATUS_BLOCK_PROTECT) != 0; }

  // SPI commands; each is ignored while the chip is busy.
  void WriteEnable(std::uint64_t nowMs);
  void WriteDisable(std::uint64_t nowMs);
  void WriteStatus(std::uint8_t value, std::uint64_t nowMs);
  void SectorErase(std::uint32_t address, std::uint64_t nowMs);

  // Page programming as the agent does it (its own write enables included):
  // false, with nothing changed, while the chip is protected.
  bool Program(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
  // The agent's programming keeps the chip busy until then.
  void KeepBusyUntil(std::uint64_t untilMs);

  // Reads the bytes as the array holds them (no weak cells), modulo the size.
  void ReadRaw(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const;
  // A cell whose bit reads inverted; ApplyWeakCells corrects a read of
  // [offset, offset + length) the way the chip's sense amplifiers would.
  void AddWeakCell(std::uint32_t offset, unsigned bit);
  void ApplyWeakCells(std::uint32_t offset, std::uint8_t* bytes, std::uint32_t length) const;

  // Called before bytes of [offset, offset + length) change (never wrapping).
  std::function<void(std::uint32_t, std::uint32_t)> beforeChange;

  // Flash offsets of the sectors erased, in order.
  const std::vector<std::uint32_t>& ErasedSectors() const { return erased_; }

  // Counts the changes of the array (erases, programming, a power cut's
  // damage): runs that made the same changes in the same order hold the same
  // bytes while this count is equal.
  std::uint64_t Changes() const { return changes_; }
  // True while a sector erase is still running at time now.
  bool Erasing(std::uint64_t nowMs) const { return nowMs < eraseUntilMs_; }
  // The power goes at time now: an erase still running stops part-way.
  void CutPower(std::uint64_t nowMs);

  static constexpr std::uint32_t PAGE_SIZE = 256;

 private:
  std::uint32_t Wrap(std::uint32_t offset) const { return offset & (Size() - 1); }

  std::vector<std::uint8_t> bytes_;
  std::uint32_t eraseSize_;
  std::uint32_t eraseBusyMs_;
  std::uint8_t status_;
  std::uint64_t busyUntilMs_ = 0;
  std::vector<std::uint32_t> erased_;
  std::uint64_t changes_ = 0;
  // The sector the last erase took, as it was before, until the erase ends.
  std::uint64_t eraseUntilMs_ = 0;
  std::uint32_t erasingSector_ = 0;
  std::vector<std::uint8_t> beforeErase_;
  struct WeakCell {
    std::uint32_t offset;
    std::uint8_t mask;
  };
  std::vector<WeakCell> weak_;
};

}  // namespace sim
