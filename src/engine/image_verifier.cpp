/*
 * Reads the written image back sector by sector and compares its checksum with the one the package
 * carries. VerifyImage takes its sector and request counts from PlannedReadBack, which the time
 * estimate also calls when the writing starts, so both follow one plan. Each sector passes through
 * the shared WorkBuffer and must enter the checksum before the next read overwrites it.
 */
#include "engine/image_verifier.h"

#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_writer.h"
#include "engine/time_estimate.h"
#include "host/checksum.h"
#include "host/firmware_package.h"
#include "ui/notification_sinks.h"

ReadBackPlan PlannedReadBack() {
  const std::uint32_t sectorSize = CurrentFlashGeometry().SectorSize;
  return {ImageSectorCount(sectorSize), FlashReadRequestCount(sectorSize)};
}

int VerifyImage() {
  LogMessage("Проверка обновления...\r\n");
  const std::uint32_t sectorSize = CurrentFlashGeometry().SectorSize;
  const ReadBackPlan plan = PlannedReadBack();
  const std::uint32_t sectors = plan.sectors;
  PostProgressReset(static_cast<std::int32_t>(sectors));
  EstimateReadBackStarts(sectors, plan.requestsPerSector);

  // The package's checksum runs over the image and then its header, so the
  // header bytes read first are held back and fed last.
  std::uint32_t crc = CRC_START;
  // Bytes still to be checksummed, header included; this keeps whatever follows the image in its
  // last sector out of the result.
  std::uint32_t left = FirmwareImage.length + IMAGE_HEADER_SIZE;
  unsigned char held[IMAGE_HEADER_SIZE];
  std::uint32_t heldCount = 0;
  std::uint32_t offset = IMAGE_START_OFFSET;  // in both sector cases, not the first sector written
  // An exact fit still gets an extra pass: 0x20000 bytes in 0x10000 sectors make three, the last
  // with take 0.
  for (std::uint32_t sector = 0; sector < sectors; ++sector) {
    PrepareFlashRead();
    ReadFlash(WorkBuffer, offset, sectorSize);  // a failed read shows in the checksum
    const std::uint32_t take = left < sectorSize ? left : sectorSize;
    std::uint32_t i = 0;
    // Leaves i where image bytes begin in this sector, 0 once the header is complete.
    for (; i < take && heldCount < IMAGE_HEADER_SIZE; ++i) held[heldCount++] = WorkBuffer[i];
    crc = Crc32UpdateBlock(crc, WorkBuffer + i, take - i);
    left -= take;
    offset += sectorSize;
    PostProgressStep();
    EstimateSectorRead();
  }
  crc = Crc32UpdateBlock(crc, held, heldCount);

  if (crc == FirmwareImage.crc) {
    LogMessage("Модем успешно обновлен.\r\n");
    LogMessage("Внимание! Чтобы программа Lumo Access снова обнаружила модем и обеспечила подключение к Интернету, отключите модем от компьютера и затем подключите снова. Для использования с интернет-центрами Velto Solvanta подключите модем к USB-порту готового к работе интернет-центра.\r\n");
    return 1;
  }
  LogMessage("\r\nОШИБКА: не совпадают контрольные суммы, файл: 0x%08x, модем: 0x%08x\r\n",
             FirmwareImage.crc, crc);
  return 0;
}
