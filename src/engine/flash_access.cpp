#include "engine/flash_access.h"

#include "device/driver_channel.h"
#include "engine/pauses.h"
#include "ui/notification_sinks.h"

namespace {

constexpr std::uint32_t SPI_COMMAND_PAUSE_MS = 2;
constexpr std::uint32_t ERASE_PAUSE_MS = 100;
constexpr std::uint32_t CHIP_SETTLE_PAUSE_MS = 2;
constexpr std::uint32_t WINDOW_READ_BITS = 0x3000;     // bits 12 and 13 of the window control
constexpr std::uint32_t CHIP_CONTROL_FIELD = 0xF000;   // bits 12-15 of CHIP_CONTROL_820
constexpr std::uint32_t CHIP_CONTROL_030_BITS = 0x7000;
constexpr std::uint32_t WINDOW_CONTROL_ON = 0x61;
constexpr std::uint32_t PREPARE_READ_REQUESTS = 2;  // the window control read, then written

bool g_flashTouched = false;

}  // namespace

void NoteFlashTouched() { g_flashTouched = true; }
bool FlashTouched() { return g_flashTouched; }
void ForgetFlashTouched() { g_flashTouched = false; }

void UnprotectFlash() {
  WriteRegister(SPI_COMMAND, SPI_WRITE_ENABLE);
  Pause(SPI_COMMAND_PAUSE_MS);
  WriteRegister(SPI_COMMAND, SPI_WRITE_STATUS);
  Pause(SPI_COMMAND_PAUSE_MS);
}

int EraseFlashSector(std::uint32_t address) {
  // No pause between write enable and erase: the enable latch holds until the
  // next command.
  WriteRegister(SPI_COMMAND, SPI_WRITE_ENABLE);
  // Noted before it is sent: a request that fails may still have reached the chip.
  NoteFlashTouched();
  WriteRegister(SPI_COMMAND, SPI_SECTOR_ERASE | (address & FLASH_OFFSET_MASK));
  Pause(ERASE_PAUSE_MS);
  for (std::uint32_t poll = 0; poll < ERASE_POLL_LIMIT; ++poll) {
    // The status register shows the flash's status only after a read-status
    // command, so the command goes before every read.
    WriteRegister(SPI_COMMAND, SPI_READ_STATUS);
    Pause(ERASE_PAUSE_MS);
    if ((ReadRegister(SPI_STATUS) & SPI_STATUS_BUSY) == 0) return 1;
  }
  LogMessage("\r\nОШИБКА: таймаут ожидания ответа модема: стирание сектора по адресу 0x%x не завершилось\r\n", address);
  return 0;
}

std::uint32_t ReadFlashWord(std::uint32_t address, int* result) {
  return ReadRegister(FLASH_WINDOW | (address & FLASH_OFFSET_MASK), result);
}

int ReadFlash(void* buffer, std::uint32_t offset, std::uint32_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  int result = 1;
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t chunk = length - done < FLASH_READ_CHUNK ? length - done : FLASH_READ_CHUNK;
    // The swap puts every word back into flash byte order.
    result = ReadMemory(FLASH_WINDOW + offset + done, bytes + done, chunk, true);
    if (result == 0) break;
    done += chunk;
  }
  return result;
}

void PrepareFlashRead() {
  WriteRegister(FLASH_WINDOW_CONTROL, ReadRegister(FLASH_WINDOW_CONTROL) & ~WINDOW_READ_BITS);
}

std::uint32_t FlashReadRequestCount(std::uint32_t length) {
  std::uint32_t requests = PREPARE_READ_REQUESTS;
  for (std::uint32_t done = 0; done < length; done += FLASH_READ_CHUNK) {
    const std::uint32_t chunk = length - done < FLASH_READ_CHUNK ? length - done : FLASH_READ_CHUNK;
    requests += (chunk + MEMORY_READ_PIECE - 1) / MEMORY_READ_PIECE;
  }
  return requests;
}

void PrepareChip() {
  WriteRegister(CHIP_CONTROL_820, ReadRegister(CHIP_CONTROL_820) & ~CHIP_CONTROL_FIELD);
  WriteRegister(FLASH_WINDOW_CONTROL, WINDOW_CONTROL_ON);
  // The value comes from CHIP_CONTROL_820 as it reads after the write above;
  // CHIP_CONTROL_030 itself is never read.
  WriteRegister(CHIP_CONTROL_030, ReadRegister(CHIP_CONTROL_820) | CHIP_CONTROL_030_BITS);
  Pause(CHIP_SETTLE_PAUSE_MS);
  UnprotectFlash();
}
