/*
 * Serves bus reads of the flash from the chip or from saved pages. Nothing is copied when a hold
 * begins: the constructor hooks the flash's change callback, which saves a page just before its
 * first change under the hold. Reads then combine saved pages with unchanged ones from the chip.
 */
#include "modem/flash_window.h"

#include <cstring>

#include "modem/device_map.h"

namespace sim {

namespace {

class FlashView : public Region {
 public:
  explicit FlashView(const FlashWindow& window) : window_(window) {}
  bool Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override {
    window_.Read(offset, out, length);
    return true;
  }
  bool Write(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return false; }

 private:
  const FlashWindow& window_;
};

}  // namespace

FlashWindow::FlashWindow(SpiFlash& flash, std::uint32_t control) : flash_(flash), control_(control) {
  // The callback keeps this object's address, so the window must stay in place for as long as the
  // flash can change.
  flash_.beforeChange = [this](std::uint32_t offset, std::uint32_t length) {
    KeepOldBytes(offset, length);
  };
}

bool FlashWindow::Holding() const { return (control_ & device::WINDOW_HOLD_BITS) != 0; }

// A write that leaves the hold in force keeps the saved pages, so the view still dates from the
// start of the hold.
void FlashWindow::SetControl(std::uint32_t value) {
  const bool wasHolding = Holding();
  control_ = value;
  // Setting the bits fills the buffer from the flash as it is now; clearing
  // them lets reads reach the chip again.
  if (!wasHolding || !Holding()) held_.clear();
}

void FlashWindow::KeepOldBytes(std::uint32_t offset, std::uint32_t length) {
  if (!Holding() || length == 0) return;
  // Two bytes at 0xFFF give last = 1, so pages 0 and 1 are both saved.
  const std::uint32_t last = (offset + length - 1) / PAGE;
  for (std::uint32_t page = offset / PAGE; page <= last; ++page) {
    if (held_.count(page) != 0) continue;
    std::vector<std::uint8_t> bytes(PAGE);
    flash_.ReadRaw(page * PAGE, bytes.data(), PAGE);
    held_.emplace(page, std::move(bytes));
  }
}

void FlashWindow::Read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) const {
  // The mask equals a modulo only for a power-of-two size.
  const std::uint32_t mask = flash_.Size() - 1;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint32_t at = (offset + i) & mask;
    auto page = held_.empty() ? held_.end() : held_.find(at / PAGE);
    if (page != held_.end()) {
      out[i] = page->second[at % PAGE];
    } else {
      flash_.ReadRaw(at, out + i, 1);
    }
  }
  flash_.ApplyWeakCells(offset & mask, out, length);
}

std::shared_ptr<Region> FlashWindow::MakeView() { return std::make_shared<FlashView>(*this); }

}  // namespace sim
