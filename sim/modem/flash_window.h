// The read path from the chip's bus to the flash: the flash window at
// 0x1C000000 and the memory-mapped flash at 0xBC000000 (the same bytes through
// the uncached segment), both read-only.
//
// Bits 12-13 of the window control make the controller serve reads from its
// read buffer instead of the chip: while either bit is set, a read delivers the
// flash as it was when the bits were set, however it has changed since. The
// agent sets them again when it programs, which is why the program clears them
// before every flash read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "address_space.h"
#include "modem/spi_flash.h"

namespace sim {

class FlashWindow {
 public:
  FlashWindow(SpiFlash& flash, std::uint32_t control);

  std::uint32_t Control() const { return control_; }
  void SetControl(std::uint32_t value);
  // True while reads come from the read buffer.
  bool Holding() const;

  // Reads length bytes from flash offset (modulo the chip's size) as the bus
  // sees them.
  void Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const;

  // A region that maps this read path: reads only, writes fail like a bus error.
  std::shared_ptr<Region> MakeView();

 private:
  static constexpr std::uint32_t PAGE = 0x1000;
  void KeepOldBytes(std::uint32_t offset, std::uint32_t length);

  SpiFlash& flash_;
  std::uint32_t control_;
  // Pages changed while holding, as they were when holding began.
  std::map<std::uint32_t, std::vector<std::uint8_t>> held_;
};

}  // namespace sim
