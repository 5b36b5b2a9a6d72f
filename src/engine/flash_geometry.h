// The modem's flash layout, read from the flash header that its firmware keeps
// at flash offset 0xFF0000, and from the trailer words of older devices.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FLASH_HEADER_ADDRESS = 0xBCFF0000;
inline constexpr std::uint32_t FLASH_HEADER_MAGIC = 0xBECEF1A5;
inline constexpr std::uint32_t GEOMETRY_TAG = 0xCAFEBABE;
inline constexpr std::uint32_t SECTOR_SIZE_MARK = 0xFACEBEAD;
inline constexpr std::uint32_t FLASH_HEADER_SIZE = 96;

// The header as read, word by word (host-order values); the geometry words are
// overwritten where the trailer or the defaults settle them.
struct FlashHeader {
  std::uint32_t magic;          // 0
  std::uint32_t versionWord;    // 4
  std::uint32_t unused8[14];    // 8-63
  std::uint32_t geometryTag;    // 64
  std::uint32_t SectorSize;     // 68
  std::uint32_t FlashParam;     // 72
  std::uint32_t unused76;       // 76
  std::uint32_t FlashBase;      // 80
  std::uint32_t FlashSize;      // 84
  std::uint32_t unused88[2];    // 88-95
};
static_assert(sizeof(FlashHeader) == FLASH_HEADER_SIZE);

struct FlashGeometry {
  std::uint32_t SectorSize;
  std::uint32_t FlashBase;
  std::uint32_t FlashSize;
};

// 0 when the geometry is settled and the agent's flash parameter is in the
// mailbox; -1 when the header is refused (already logged).
int DiscoverFlashGeometry();

// The geometry of this run, valid after DiscoverFlashGeometry returned 0.
FlashGeometry CurrentFlashGeometry();

// Tests only: clear the header copy.
void FlashGeometryResetForTests();
