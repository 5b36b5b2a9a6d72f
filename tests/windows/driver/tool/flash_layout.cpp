/*
 * Works out what the flash should hold after an update and compares a dump with it byte by byte.
 * CheckFlashLayout reads the files, has ExpectedFlash lay the header and the image over the
 * initial content, and reports where the dump departs from that. ImageChecksum is separate from
 * this comparison, but covers the same header bytes, taken after the image instead of before it.
 */
#include "tool/flash_layout.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tool {

namespace {

constexpr std::uint32_t IMAGE_START = 0xC50000;
constexpr std::uint32_t PRESERVED_BLOCK = 0xC40000;
constexpr std::uint32_t PRESERVED_SIZE = 0x10000;
constexpr std::uint8_t HEADER_MAGIC[4] = {0xED, 0xAC, 0xDF, 0xBA};
constexpr int SHOWN_DIFFERENCES = 8;

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "flash check: cannot read %s\n", path.c_str());
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// The size of initial must be a nonzero power of two, because offsets are masked with size - 1;
// CheckFlashLayout makes sure of that before the call. sectorSize is a divisor and must not be 0.
std::vector<std::uint8_t> ExpectedFlash(const std::vector<std::uint8_t>& initial,
                                        const std::vector<std::uint8_t>& image,
                                        std::uint32_t sectorSize) {
  std::vector<std::uint8_t> expected = initial;
  const auto flashSize = static_cast<std::uint32_t>(expected.size());
  // A sector larger than 64 KiB also takes in the preserved block before the image, so sectors are
  // counted from that block. Its bytes keep their initial values, as the fill starts only at
  // IMAGE_START.
  const bool large = sectorSize > PRESERVED_SIZE;
  const std::uint32_t first = large ? PRESERVED_BLOCK : IMAGE_START;
  const auto length = static_cast<std::uint32_t>(image.size());
  const std::uint32_t used = IMAGE_START - first + 8 + length;
  // Rounds up to whole sectors. An image of 0x12000 bytes with 0x10000-byte sectors uses 0x12008
  // bytes, so 2 sectors, and ends at 0xC70000. With 0x20000-byte sectors it uses 0x22008 from
  // 0xC40000 and ends at 0xC80000.
  const std::uint32_t end = first + (used + sectorSize - 1) / sectorSize * sectorSize;
  // Offsets wrap on a chip smaller than the flash views, as the chip does.
  auto at = [&](std::uint32_t offset) -> std::uint8_t& { return expected[offset & (flashSize - 1)]; };
  // The fill comes first, so that header and image overwrite it and only the rest up to the
  // sector's end stays 0xFF.
  for (std::uint32_t offset = IMAGE_START; offset < end; ++offset) at(offset) = 0xFF;
  for (std::uint32_t i = 0; i < 4; ++i) at(IMAGE_START + i) = HEADER_MAGIC[i];
  // The length is stored low byte first: 0x12000 becomes 00 20 01 00.
  for (std::uint32_t i = 0; i < 4; ++i) at(IMAGE_START + 4 + i) = static_cast<std::uint8_t>(length >> (8 * i));
  for (std::uint32_t i = 0; i < length; ++i) at(IMAGE_START + 8 + i) = image[i];
  return expected;
}

// A table-driven CRC-32 over the image, the magic and the length, in that order. It leaves out the
// usual final inversion, so the result is the complement of what a common CRC-32 tool gives for
// the same bytes.
std::uint32_t ImageChecksum(const std::vector<std::uint8_t>& image) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  std::uint32_t crc = 0xFFFFFFFF;
  auto step = [&](std::uint8_t byte) { crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF]; };
  for (std::uint8_t byte : image) step(byte);
  const auto length = static_cast<std::uint32_t>(image.size());
  for (std::uint8_t byte : HEADER_MAGIC) step(byte);
  for (int i = 0; i < 4; ++i) step(static_cast<std::uint8_t>(length >> (8 * i)));
  return crc;
}

int PrintImageChecksum(const std::string& imagePath) {
  std::vector<std::uint8_t> image;
  if (!ReadFile(imagePath, image)) return 2;
  std::printf("%08x\n", ImageChecksum(image));
  return 0;
}

int CheckFlashLayout(const std::string& flashPath, const std::string& initialPath,
                     const std::string& imagePath, std::uint32_t sectorSize) {
  std::vector<std::uint8_t> flash, initial, image;
  if (!ReadFile(flashPath, flash) || !ReadFile(initialPath, initial) || !ReadFile(imagePath, image)) {
    return 2;
  }
  // A power of two shares no bits with the number below it, as in 0x800000 & 0x7FFFFF = 0. Zero
  // would pass that test too, hence the separate check for an empty dump.
  if (flash.size() != initial.size() || flash.empty() || (flash.size() & (flash.size() - 1)) != 0) {
    std::printf("flash check: the dumps hold %zu and %zu bytes\n", flash.size(), initial.size());
    return 1;
  }
  const std::vector<std::uint8_t> expected = ExpectedFlash(initial, image, sectorSize);
  std::size_t differences = 0;
  for (std::size_t offset = 0; offset < flash.size(); ++offset) {
    if (flash[offset] == expected[offset]) continue;
    // Counts every difference but prints only the first 8, so a wholly wrong dump does not flood
    // the output.
    if (++differences <= SHOWN_DIFFERENCES) {
      std::printf("flash check: at 0x%06zx expected %02x (power-up %02x), found %02x\n", offset,
                  expected[offset], initial[offset], flash[offset]);
    }
  }
  if (differences != 0) {
    std::printf("flash check: %zu bytes differ from the layout of a %zu-byte image with %u-byte sectors\n",
                differences, image.size(), sectorSize);
    return 1;
  }
  std::size_t changed = 0;
  for (std::size_t offset = 0; offset < flash.size(); ++offset) changed += flash[offset] != initial[offset];
  std::printf("flash check: header and %zu-byte image at 0x%06x, 0xFF fill to the sector's end, "
              "%zu bytes changed, nothing else\n",
              image.size(), IMAGE_START, changed);
  return 0;
}

}  // namespace tool
