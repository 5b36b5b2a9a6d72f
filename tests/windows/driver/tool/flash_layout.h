// What the modem's flash must hold after a successful update, compared with
// what the driver dumped: the flash as it was at power-up, with the image
// header at 0xC50000 (ED AC DF BA, then the length), the image from 0xC50008,
// 0xFF to the end of the last sector written, and, for sectors above 64 KiB,
// the block at 0xC40000 rewritten with its own contents. Nothing else changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

std::vector<std::uint8_t> ExpectedFlash(const std::vector<std::uint8_t>& initial,
                                        const std::vector<std::uint8_t>& image,
                                        std::uint32_t sectorSize);

// The checksum the program announces for an image: the CRC-32 register (the
// common table, started at 0xFFFFFFFF, never inverted) over the image and
// then its 8-byte header. Prints it as 8 lowercase hex digits.
std::uint32_t ImageChecksum(const std::vector<std::uint8_t>& image);
int PrintImageChecksum(const std::string& imagePath);

// Prints the verdict: the layout found, or the count and first few of the
// bytes that differ. Returns 0 when the flash is as expected.
int CheckFlashLayout(const std::string& flashPath, const std::string& initialPath,
                     const std::string& imagePath, std::uint32_t sectorSize);

}  // namespace tool
