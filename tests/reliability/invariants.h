// What must hold after every update run, whatever went wrong during it: the
// modem is never left worse than the fault itself made it, the run ends, the
// device, the chip access, the service and the work buffer are given back,
// and the log never calls a failed update a success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update_run.h"

namespace reliability {

// Where the image writer is meant to put an image of the given length with
// the given sector size: its sectors, in flash offsets before the chip's size
// is applied.
struct ImageLayout {
  std::uint32_t sectorSize = 0;
  std::uint32_t firstSector = 0;  // IMAGE_START_OFFSET, or the preserved block's offset
  std::uint32_t sectors = 0;      // written, after the area-end cut
  bool largeSectors = false;

  std::uint32_t End() const { return firstSector + sectors * sectorSize; }
};

ImageLayout MeantLayout(std::uint32_t sectorSize, std::uint32_t imageLength);

// printf into a string, for the harness's lines (cut at 319 characters).
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);

struct Expectation {
  // The run's result when it gets past the open (every run here does).
  int result = 0;
  // Virtual time the run may take at most.
  std::uint64_t maxElapsedMs = 0;
  // The layout the writer is meant to write; sectors 0 when nothing may be
  // written at all (a geometry the engine must refuse).
  ImageLayout layout;
  // A changed preserved block is a loss the fault caused (it struck between
  // the erase of the block's sector and its programming); the log must then
  // report an error and must not report success.
  bool preservedLossExcused = false;
};

// The flash bytes an image of this content must leave at the layout's
// offsets: the image header, the image, and the fill to the end of the last
// sector (the preserved block is checked against its old content).
std::vector<std::uint8_t> ImageBytes(const std::vector<std::uint8_t>& image);

// Every broken invariant, one line each; empty when the run is sound.
// initialFlash is the chip's content at power-up.
std::vector<std::string> CheckInvariants(const sim::Simulator& world, const RunOutcome& outcome,
                                         const std::vector<std::uint8_t>& initialFlash, const Expectation& expectation);
inline std::vector<std::string> CheckInvariants(const UpdateRun& run, const std::vector<std::uint8_t>& initialFlash,
                                                const Expectation& expectation) {
  return CheckInvariants(run.World(), run.Outcome(), initialFlash, expectation);
}

// The violation when flash bytes changed outside the sectors the layout lets
// the writer write (rounded out to the chip's erase unit); none otherwise.
// CheckInvariants includes it.
std::vector<std::string> CheckFlashOutsideImage(const sim::Simulator& world, const std::vector<std::uint8_t>& initialFlash,
                                                const ImageLayout& layout);

// True when the chip holds the image's layout: header and image at
// IMAGE_START_OFFSET, the fill behind them to the end of the last sector, and
// (large sectors) the preserved block as it was.
bool FlashHoldsLayout(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& initialFlash,
                      const std::vector<std::uint8_t>& image, const ImageLayout& layout);

}  // namespace reliability
