// Writes the image header and the firmware image into the modem's flash.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t IMAGE_START_OFFSET = 0xC50000;
inline constexpr std::uint32_t IMAGE_AREA_END = 0xF00000;
inline constexpr std::uint32_t PRESERVED_BLOCK_OFFSET = 0xC40000;
inline constexpr std::uint32_t PRESERVED_BLOCK_SIZE = 0x10000;
inline constexpr unsigned char FLASH_FILL_BYTE = 0xFF;

// 0 when the sectors were written (a failed sector is logged by the agent
// protocol and shows in the verification); nonzero when nothing was written
// because the flash could not be prepared safely, or when every sector was
// written but the preserved block did not read back as it was held (already
// logged; there is nothing to verify then that would make the update good).
int WriteImage();

// (image length + header) / sector size + 1: the progress range of the
// writing, and the sectors the verifier reads from the image start. It may
// exceed the sectors written by one.
std::uint32_t ImageSectorCount(std::uint32_t sectorSize);

// The sectors WriteImage writes from the first sector's flash offset for an
// image of length bytes: up to the image's end, and after the first none that
// would extend past IMAGE_AREA_END.
std::uint32_t SectorsToWrite(std::uint32_t firstSector, std::uint32_t sectorSize, std::uint32_t length);
