// The modem's serial flash, reached through the chip's SPI controller and the
// flash window, and the chip preparation that precedes the agent download.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t SPI_COMMAND = 0xAF003040;
inline constexpr std::uint32_t SPI_STATUS = 0xAF003048;
inline constexpr std::uint32_t FLASH_WINDOW_CONTROL = 0xAF003050;
inline constexpr std::uint32_t CHIP_CONTROL_820 = 0xAF000820;
inline constexpr std::uint32_t CHIP_CONTROL_030 = 0xAF000030;
inline constexpr std::uint32_t FLASH_WINDOW = 0x1C000000;

// SPI command words: opcode in bits 24-31, address or data in bits 0-23.
inline constexpr std::uint32_t SPI_WRITE_ENABLE = 0x06000000;
inline constexpr std::uint32_t SPI_WRITE_STATUS = 0x01000000;  // status 0: no block protection
inline constexpr std::uint32_t SPI_SECTOR_ERASE = 0xD8000000;
inline constexpr std::uint32_t SPI_READ_STATUS = 0x05000000;
inline constexpr std::uint32_t SPI_STATUS_BUSY = 0x1;
inline constexpr std::uint32_t FLASH_OFFSET_MASK = 0xFFFFFF;

inline constexpr std::uint32_t FLASH_READ_CHUNK = 4096;

// Status polls of 100 ms after a sector erase before the flash counts as not
// answering. A 64 KiB block erase takes up to 2 s by datasheet (the parts
// with 256 KiB sectors up to about 3 s); 30 s is ten times that and more, and
// a dead device (every status read failing, busy bit set) costs no more.
inline constexpr std::uint32_t ERASE_POLL_LIMIT = 300;

void UnprotectFlash();
// Whether an erase or a program command has gone to the flash since the last
// ForgetFlashTouched: from then on it may hold neither its old content nor the
// new until the update has run to its end. Erases note it here themselves;
// the agent protocol notes its program commands.
void NoteFlashTouched();
bool FlashTouched();
void ForgetFlashTouched();
// 1 when the flash reported idle after the erase; 0 when it was still busy
// after ERASE_POLL_LIMIT polls (logged).
int EraseFlashSector(std::uint32_t address);
// The flash word at the low 24 bits of address; result as for ReadRegister.
std::uint32_t ReadFlashWord(std::uint32_t address, int* result = nullptr);
// 1 when all bytes were read; 0 after a failed chunk (logged by the channel).
int ReadFlash(void* buffer, std::uint32_t offset, std::uint32_t length);
void PrepareFlashRead();
// Driver requests of PrepareFlashRead followed by ReadFlash of length bytes,
// when every request succeeds.
std::uint32_t FlashReadRequestCount(std::uint32_t length);
void PrepareChip();
