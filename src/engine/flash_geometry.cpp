#include "engine/flash_geometry.h"

#include <bit>
#include <cstring>

#include "device/driver_channel.h"
#include "engine/flash_access.h"
#include "ui/notification_sinks.h"

namespace {

FlashHeader g_header;
// The header's bytes as the read delivered them, before anything is settled:
// what tells this modem's flash apart from another's.
unsigned char g_headerAsRead[FLASH_HEADER_SIZE];

constexpr std::uint32_t FLASH_BASE_BELOW_4M = 0xBCC00000;
constexpr std::uint32_t FLASH_BASE_8M = 0xBC800000;
constexpr std::uint32_t FLASH_BASE_16M = 0xBC000000;
constexpr std::uint32_t FLASH_SIZE_CAP = 0x1000000;

bool g_trailerUnread = false;

// A trailer word whose read failed holds whatever the channel was left with.
// Taken for a missing mark or an unlisted capacity, it would settle a geometry
// the flash does not have (64 KiB sectors on a chip that erases more, or the
// header's own base word), and the writer would erase by it. The request's
// result tells, not the word: a flash word may hold any value.
std::uint32_t ReadTrailerWord(std::uint32_t address) {
  int read = 0;
  const std::uint32_t word = ReadFlashWord(address, &read);
  if (read == 0) g_trailerUnread = true;
  return word;
}

void SettleSectorSize() {
  if (g_header.geometryTag == GEOMETRY_TAG) return;
  if (ReadTrailerWord(TRAILER_SECTOR_MARK) == SECTOR_SIZE_MARK) {
    g_header.SectorSize = ReadTrailerWord(TRAILER_SECTOR_SIZE);
  } else {
    g_header.SectorSize = DEFAULT_SECTOR_SIZE;
  }
}

// Old headers carry no usable base and size: they follow from the capacity
// word of the trailer, so that the flash ends at 0xBD000000.
void SettleOldHeaderLayout() {
  const std::uint32_t capacity = ReadTrailerWord(TRAILER_CAPACITY);
  switch (capacity) {
    case 0x20000:
    case 0x40000:
    case 0x80000:
    case 0x100000:
    case 0x200000:
    case 0x400000:
      g_header.FlashBase = FLASH_BASE_BELOW_4M;
      g_header.FlashSize = capacity;
      break;
    case 0x800000:
      g_header.FlashBase = FLASH_BASE_8M;
      g_header.FlashSize = capacity;
      break;
    case 0x1000000:
    case 0x2000000:
    case 0x4000000:
      g_header.FlashBase = FLASH_BASE_16M;
      g_header.FlashSize = FLASH_SIZE_CAP;
      break;
    default:
      g_header.FlashSize = capacity < FLASH_SIZE_CAP ? capacity : FLASH_SIZE_CAP;
      break;
  }
}

// The later stages divide by the sector size, use it as a transfer length and
// mask offsets with FlashSize - 1; a geometry they cannot use stops here,
// before the chip is prepared, so nothing is unprotected or erased.
bool GeometryUsable() {
  if (!SectorSizeSupported(g_header.SectorSize)) return false;
  if (!std::has_single_bit(g_header.FlashSize)) {
    LogMessage("\r\nОШИБКА: этот модем не поддерживается (объем его памяти 0x%x). Прошивка модема не изменена.\r\n",
               g_header.FlashSize);
    return false;
  }
  return true;
}

}  // namespace

std::int32_t HeaderVersion(std::uint32_t versionWord) {
  return static_cast<std::int32_t>(std::rotl(versionWord, 16));
}

bool IsUsableSectorSize(std::uint32_t sectorSize) {
  return std::has_single_bit(sectorSize) && sectorSize >= MIN_SECTOR_SIZE &&
         sectorSize <= MAX_SECTOR_SIZE;
}

// The modem is not the user's to fix, and nothing has been written to it yet.
bool SectorSizeSupported(std::uint32_t sectorSize) {
  if (IsUsableSectorSize(sectorSize)) return true;
  LogMessage("\r\nОШИБКА: этот модем не поддерживается (размер сектора его памяти 0x%x). Прошивка модема не изменена.\r\n",
             sectorSize);
  return false;
}

int DiscoverFlashGeometry() {
  PrepareFlashRead();
  // Read without the swap: the header's words are taken as values.
  const int read = ReadMemory(FLASH_HEADER_ADDRESS, &g_header, FLASH_HEADER_SIZE, false);
  std::memcpy(g_headerAsRead, &g_header, FLASH_HEADER_SIZE);
  // The magic is judged whatever the read did: a first request that failed
  // leaves its address there (0xbcff0000), as support knows the line.
  if (g_header.magic != FLASH_HEADER_MAGIC)
    LogMessage("\r\nОШИБКА: несоответствие структуры образа микропрограммы: 0x%x\r\n", g_header.magic);
  if (read == 0) {
    // Part of the copy holds request addresses or older contents; none of it
    // may feed the geometry, even under a right magic.
    LogMessage("\r\nОШИБКА: не удалось прочитать описание памяти модема. Прошивка модема не изменена.\r\n");
    return -1;
  }
  if (g_header.magic != FLASH_HEADER_MAGIC) return -1;
  g_trailerUnread = false;
  SettleSectorSize();
  if (HeaderVersion(g_header.versionWord) < FIRST_FULL_HEADER_VERSION) SettleOldHeaderLayout();
  if (g_trailerUnread) {
    LogMessage("\r\nОШИБКА: не удалось прочитать служебные данные памяти модема. Прошивка модема не изменена.\r\n");
    return -1;
  }
  if (!GeometryUsable()) return -1;
  // Without the parameter the agent may refuse every command, and only once
  // a sector has been erased: the update stops here, before the chip is
  // touched. What the agent does with the word later is its own matter.
  if (WriteRegister(MB_FLASH_PARAM, g_header.FlashParam) == 0) {
    LogMessage("\r\nОШИБКА: не удалось передать модему параметры его памяти. Прошивка модема не изменена.\r\n");
    return -1;
  }
  return 0;
}

FlashGeometry CurrentFlashGeometry() {
  return {g_header.SectorSize, g_header.FlashBase, g_header.FlashSize};
}

const unsigned char* FlashHeaderAsRead() { return g_headerAsRead; }

void FlashGeometryResetForTests() {
  std::memset(&g_header, 0, sizeof g_header);
  std::memset(g_headerAsRead, 0, sizeof g_headerAsRead);
}

void FlashGeometrySetForTests(const FlashGeometry& geometry) {
  g_header.SectorSize = geometry.SectorSize;
  g_header.FlashBase = geometry.FlashBase;
  g_header.FlashSize = geometry.FlashSize;
}
