// The modem's flash layout, read from the flash header that its firmware keeps
// at flash offset 0xFF0000, and from the trailer words of older devices.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FLASH_HEADER_ADDRESS = 0xBCFF0000;
inline constexpr std::uint32_t FLASH_HEADER_MAGIC = 0xBECEF1A5;
inline constexpr std::uint32_t GEOMETRY_TAG = 0xCAFEBABE;
inline constexpr std::uint32_t SECTOR_SIZE_MARK = 0xFACEBEAD;
inline constexpr std::uint32_t FLASH_HEADER_SIZE = 96;
inline constexpr std::uint32_t MB_FLASH_PARAM = 0xBFF00048;

// Trailer words of older devices, read through the flash window.
inline constexpr std::uint32_t TRAILER_SECTOR_MARK = 0x1CFFFFE0;
inline constexpr std::uint32_t TRAILER_SECTOR_SIZE = 0x1CFFFFE4;
inline constexpr std::uint32_t TRAILER_CAPACITY = 0x1CFFFFEC;

inline constexpr std::uint32_t DEFAULT_SECTOR_SIZE = 0x10000;
// Headers of this version and above carry the flash base and size.
inline constexpr std::int32_t FIRST_FULL_HEADER_VERSION = 0x10002;

// Sector sizes the writer can lay out: powers of two from 8 (the image
// header) up to 0x40000. 0x80000 and above would not fit beside the image
// header in the work buffer, and 0xC40000 is not a multiple of them, so such a
// sector would erase flash below the preserved block.
inline constexpr std::uint32_t MIN_SECTOR_SIZE = 8;
inline constexpr std::uint32_t MAX_SECTOR_SIZE = 0x40000;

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
// mailbox; -1 when the header is refused (already logged): its read or the
// read of a trailer word it needs failed, its magic is wrong, the geometry it
// gives cannot be used, or the write of the flash parameter failed.
int DiscoverFlashGeometry();

// The geometry of this run, valid after DiscoverFlashGeometry returned 0.
FlashGeometry CurrentFlashGeometry();

// The FLASH_HEADER_SIZE bytes of the header as the last successful read
// delivered them, before the geometry words were settled.
const unsigned char* FlashHeaderAsRead();

// The header version: the version word with its 16-bit halves exchanged.
std::int32_t HeaderVersion(std::uint32_t versionWord);

bool IsUsableSectorSize(std::uint32_t sectorSize);
// IsUsableSectorSize, and when it is not, the refusal logged: the one place
// of that check and its line, for the geometry and for the writer.
bool SectorSizeSupported(std::uint32_t sectorSize);

// Tests only: clear the header copy, or set the geometry words directly.
void FlashGeometryResetForTests();
void FlashGeometrySetForTests(const FlashGeometry& geometry);
