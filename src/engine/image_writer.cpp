#include "engine/image_writer.h"

#include <cstring>

#include "engine/agent_protocol.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/preserved_block.h"
#include "engine/time_estimate.h"
#include "host/firmware_package.h"
#include "ui/notification_sinks.h"

namespace {

std::uint32_t Smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

// Where the first sector starts and where the image header lies in it. A
// sector larger than the preserved block starts at the block, which is then
// written back as it was read (or as its journal holds it, after an
// interrupted update), so that the header still lands at IMAGE_START_OFFSET.
struct FirstSector {
  std::uint32_t offset;
  std::uint32_t headerPosition;
};

// The flash view the header is read from: flash offset X at 0xBC000000 + X
// (a smaller flash repeats within the view, which is how its header is read
// at 0xBCFF0000 too).
constexpr std::uint32_t FLASH_VIEW = FLASH_HEADER_ADDRESS - 0xFF0000;

// The sectors reach the flash at FlashBase + (offset AND FlashSize - 1), and
// an erase takes only the low 24 bits of that address. Unless that is the
// view's own address of each offset, the sectors go elsewhere in the flash
// (below the image area, over the flash header) whenever the base or the
// size the header tells is not the chip's. So the whole span of sectors must
// map to FLASH_VIEW + offset, without folding; every listed capacity does.
bool GeometryPlacesTheImage(std::uint32_t firstSector, std::uint32_t length) {
  const FlashGeometry g = CurrentFlashGeometry();
  const std::uint64_t end = std::uint64_t{IMAGE_START_OFFSET} + IMAGE_HEADER_SIZE + length;
  const std::uint64_t bytes = end > firstSector ? end - firstSector : 0;
  const std::uint64_t span = (bytes + g.SectorSize - 1) / g.SectorSize * g.SectorSize;
  const std::uint32_t folded = firstSector & (g.FlashSize - 1);
  if (g.FlashBase + folded == FLASH_VIEW + firstSector && folded + span <= g.FlashSize) return true;
  LogMessage("\r\nОШИБКА: этот модем не поддерживается (расположение его памяти: база 0x%x, объем 0x%x). "
             "Прошивка модема не изменена.\r\n",
             g.FlashBase, g.FlashSize);
  return false;
}

void SectorDone() {
  PostProgressStep();
  EstimateSectorWritten();
}

void WriteSector(std::uint32_t offset) {
  // A failed sector is already logged; the verification shows the result.
  ProgramFullSector(WorkBuffer, offset);
  SectorDone();
}

}  // namespace

std::uint32_t ImageSectorCount(std::uint32_t sectorSize) {
  return (FirmwareImage.length + IMAGE_HEADER_SIZE) / sectorSize + 1;
}

std::uint32_t SectorsToWrite(std::uint32_t firstSector, std::uint32_t sectorSize, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{IMAGE_START_OFFSET} + IMAGE_HEADER_SIZE + length;
  const std::uint64_t bytes = end > firstSector ? end - firstSector : 0;
  const std::uint64_t needed = (bytes + sectorSize - 1) / sectorSize;
  const std::uint64_t fitting = firstSector < IMAGE_AREA_END ? (IMAGE_AREA_END - firstSector) / sectorSize : 0;
  const std::uint64_t sectors = needed < fitting ? needed : fitting;
  return sectors > 1 ? static_cast<std::uint32_t>(sectors) : 1;  // the first always goes
}

int WriteImage() {
  const std::uint32_t sectorSize = CurrentFlashGeometry().SectorSize;
  const std::uint32_t length = FirmwareImage.length;
  const unsigned char* image = FirmwareImage.data;
  if (!SectorSizeSupported(sectorSize)) return 1;
  if (!GeometryPlacesTheImage(sectorSize > PRESERVED_BLOCK_SIZE ? PRESERVED_BLOCK_OFFSET : IMAGE_START_OFFSET, length))
    return 1;
  StartAgentSession();
  std::memset(WorkBuffer, FLASH_FILL_BYTE, sectorSize);

  FirstSector first{IMAGE_START_OFFSET, 0};
  const bool largeSectors = sectorSize > PRESERVED_BLOCK_SIZE;
  if (largeSectors) {
    if (SecurePreservedBlock() == 0) return 1;
    first = {PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE};
  }
  // The bar takes the sectors' range only once they will be written: a
  // refusal leaves it as the run began, like every refusal before it.
  PostProgressReset(static_cast<std::int32_t>(ImageSectorCount(sectorSize)));
  LogMessage("Обновление модема...\r\n");
  EstimateWritingStarts(SectorsToWrite(first.offset, sectorSize, length));

  unsigned char* header = WorkBuffer + first.headerPosition;
  StoreImageHeader(header, length);
  // Behind the header the sector is already 0xFF where the image is shorter.
  std::uint32_t consumed = Smaller(sectorSize - first.headerPosition - IMAGE_HEADER_SIZE, length);
  std::memcpy(header + IMAGE_HEADER_SIZE, image, consumed);
  // The first sector always goes, without the area-end test. The preserved
  // block's read-back compares with the buffer, before the next sector takes it.
  const bool programmed = ProgramFullSector(WorkBuffer, first.offset);
  const bool blockKept = !largeSectors || SettlePreservedBlock(programmed) != 0;
  SectorDone();

  std::uint32_t next = first.offset + sectorSize;
  while (consumed < length) {
    const std::uint32_t piece = Smaller(length - consumed, sectorSize);
    std::memcpy(WorkBuffer, image + consumed, piece);
    std::memset(WorkBuffer + piece, FLASH_FILL_BYTE, sectorSize - piece);
    consumed += piece;
    if (next + sectorSize > IMAGE_AREA_END) break;  // the image is cut short; the verifier says so
    WriteSector(next);
    next += sectorSize;
  }

  // Full whatever the count of steps before.
  PostProgressReset(1);
  PostProgressStep();
  // The image is written to its end even so: the modem needs its firmware,
  // and the block's journal stays for it.
  return blockKept ? 0 : 1;
}
