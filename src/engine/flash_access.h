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

void UnprotectFlash();
void EraseFlashSector(std::uint32_t address);
std::uint32_t ReadFlashWord(std::uint32_t address);
int ReadFlash(void* buffer, std::uint32_t offset, std::uint32_t length);
void PrepareFlashRead();
void PrepareChip();
