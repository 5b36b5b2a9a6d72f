#include "engine/preserved_block.h"

#include <cstring>

#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_writer.h"
#include "host/block_journal.h"
#include "host/firmware_package.h"
#include "ui/notification_sinks.h"

namespace {

static_assert(PRESERVED_BLOCK_SIZE == JOURNAL_BLOCK_SIZE);
static_assert(FLASH_HEADER_SIZE == JOURNAL_FLASH_HEADER_SIZE);

// WorkBuffer while the first sector is prepared: the sector itself from the
// start (the block first), the block's second read behind the largest
// sector, and a fitting journal's block behind that.
unsigned char* SecondCopy() { return WorkBuffer + MAX_SECTOR_SIZE; }
unsigned char* FittingCopy() { return WorkBuffer + MAX_SECTOR_SIZE + PRESERVED_BLOCK_SIZE; }
static_assert(MAX_SECTOR_SIZE + 2 * PRESERVED_BLOCK_SIZE <= WORK_BUFFER_SIZE);

// The journal the first sector's block is kept in during this run.
struct RunJournal {
  bool written;  // by this run (otherwise an interrupted update's, put back)
  char name[JOURNAL_NAME_CAPACITY];
};
RunJournal g_journal;

// The block is written back as it was read, and the verifier does not read
// it: a read that delivered a wrong bit would become its content. So it is
// read twice and both must agree.
bool ReadPreservedBlock() {
  unsigned char* const copies[] = {WorkBuffer, SecondCopy()};
  for (unsigned char* copy : copies) {
    PrepareFlashRead();
    if (ReadFlash(copy, PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE) != 0) continue;
    // Erasing the block now would lose what it held.
    LogMessage("\r\nОШИБКА: не удалось прочитать сохраняемый блок флэш-памяти, адрес 0x%x; запись не начата\r\n",
               PRESERVED_BLOCK_OFFSET);
    return false;
  }
  if (std::memcmp(copies[0], copies[1], PRESERVED_BLOCK_SIZE) == 0) return true;
  LogMessage("\r\nОШИБКА: сохраняемый блок флэш-памяти читается неустойчиво, адрес 0x%x; запись не начата\r\n",
             PRESERVED_BLOCK_OFFSET);
  return false;
}

JournalIdentity ThisModem() {
  JournalIdentity identity{};
  std::memcpy(identity.flashHeader, FlashHeaderAsRead(), FLASH_HEADER_SIZE);
  const FlashGeometry geometry = CurrentFlashGeometry();
  identity.sectorSize = geometry.SectorSize;
  identity.flashBase = geometry.FlashBase;
  identity.flashSize = geometry.FlashSize;
  identity.blockOffset = PRESERVED_BLOCK_OFFSET;
  return identity;
}

// Every byte erased or the journal's: what an erase of the journal's block,
// and any part of its programming since, leaves. A block of this modem's own
// that differs from the journal has a programmed byte of its own somewhere.
bool ErasedOrPartlyProgrammed(const unsigned char* flash, const unsigned char* journal) {
  for (std::uint32_t i = 0; i < PRESERVED_BLOCK_SIZE; ++i)
    if (flash[i] != FLASH_FILL_BYTE && flash[i] != journal[i]) return false;
  return true;
}

enum class ImageHeader { NotYetRead, Unreadable, InPlace, Absent };

// The image header's magic at IMAGE_START_OFFSET, in the flash's byte order.
ImageHeader ReadImageHeader() {
  unsigned char bytes[IMAGE_HEADER_SIZE];
  PrepareFlashRead();
  if (ReadFlash(bytes, IMAGE_START_OFFSET, IMAGE_HEADER_SIZE) == 0) {
    LogMessage("\r\nОШИБКА: не удалось прочитать заголовок образа, адрес 0x%x; запись не начата\r\n",
               IMAGE_START_OFFSET);
    return ImageHeader::Unreadable;
  }
  unsigned char magic[IMAGE_HEADER_SIZE];
  StoreImageHeader(magic, 0);
  return std::memcmp(bytes, magic, 4) == 0 ? ImageHeader::InPlace : ImageHeader::Absent;
}

void NotUsed(const char* name, const char* why) {
  LogMessage("ВНИМАНИЕ! сохраненная копия блока флэш-памяти %s %s и не используется\r\n", name, why);
}

void Remove(const char* name) {
  if (RemoveJournal(name) != 0) return;
  LogMessage("ВНИМАНИЕ! не удалось удалить файл сохраненной копии блока флэш-памяти %s (код %u)\r\n", name,
             static_cast<unsigned>(JournalError()));
}

// What the listed journals are to this modem, each told in the log: the
// number that fit its interrupted state (the first one's block is then in
// FittingCopy, its name in fitting), or -1 when the image header that decides
// it could not be read (logged).
int CountFittingJournals(char (&fitting)[JOURNAL_NAME_CAPACITY]) {
  const JournalIdentity self = ThisModem();
  ImageHeader header = ImageHeader::NotYetRead;
  int count = 0;
  for (std::uint32_t i = 0; i < JournalCount(); ++i) {
    const char* name = JournalName(i);
    JournalIdentity identity;
    const unsigned char* block = nullptr;
    const int read = ReadJournal(name, &identity, &block);
    if (read == 0) {
      LogMessage("ВНИМАНИЕ! сохраненная копия блока флэш-памяти %s не читается (код %u) и не используется\r\n", name,
                 static_cast<unsigned>(JournalError()));
      continue;
    }
    if (read < 0) {
      NotUsed(name, "повреждена");
      continue;
    }
    if (!SameIdentity(identity, self)) {
      NotUsed(name, "сделана на другом модеме");
      continue;
    }
    if (std::memcmp(block, WorkBuffer, PRESERVED_BLOCK_SIZE) == 0) {
      LogMessage("Сохраненная копия блока флэш-памяти %s совпадает с блоком в модеме; она больше не нужна\r\n", name);
      Remove(name);
      continue;
    }
    if (!ErasedOrPartlyProgrammed(WorkBuffer, block)) {
      NotUsed(name, "не соответствует содержимому модема");
      continue;
    }
    // Read once, and only when a journal comes this far.
    if (header == ImageHeader::NotYetRead) header = ReadImageHeader();
    if (header == ImageHeader::Unreadable) return -1;
    if (header == ImageHeader::InPlace) {
      NotUsed(name, "не соответствует содержимому модема");
      continue;
    }
    if (++count == 1) {
      std::memcpy(FittingCopy(), block, PRESERVED_BLOCK_SIZE);
      std::memcpy(fitting, name, JOURNAL_NAME_CAPACITY);
    }
  }
  return count;
}

}  // namespace

int SecurePreservedBlock() {
  g_journal = RunJournal{};
  if (!ReadPreservedBlock()) return 0;
  if (ListJournals() == 0) {
    LogMessage("\r\nОШИБКА: не удалось просмотреть сохраненные копии блока флэш-памяти (код %u); запись не начата\r\n",
               static_cast<unsigned>(JournalError()));
    return 0;
  }
  char fitting[JOURNAL_NAME_CAPACITY] = {};
  const int count = CountFittingJournals(fitting);
  if (count < 0) return 0;
  if (count > 1) {
    // Which one is this modem's cannot be told: another's must never go in.
    LogMessage("\r\nОШИБКА: к этому модему подходят несколько сохраненных копий блока флэш-памяти; "
               "выбрать среди них нельзя, запись не начата\r\n");
    return 0;
  }
  if (count == 1) {
    std::memcpy(WorkBuffer, FittingCopy(), PRESERVED_BLOCK_SIZE);
    std::memcpy(g_journal.name, fitting, JOURNAL_NAME_CAPACITY);
    LogMessage("Блок флэш-памяти по адресу 0x%x стерт прерванным обновлением; он восстанавливается из сохраненной "
               "копии %s\r\n",
               PRESERVED_BLOCK_OFFSET, g_journal.name);
    return 1;
  }
  // Only the copy on the disk makes the erase safe: without it the block
  // would live in memory alone until the sector is programmed again.
  if (WriteJournal(ThisModem(), WorkBuffer, g_journal.name) == 0) {
    LogMessage("\r\nОШИБКА: не удалось сохранить на компьютере копию блока флэш-памяти, адрес 0x%x (код %u); "
               "запись не начата\r\n",
               PRESERVED_BLOCK_OFFSET, static_cast<unsigned>(JournalError()));
    return 0;
  }
  g_journal.written = true;
  return 1;
}

int SettlePreservedBlock(bool programmed) {
  if (!programmed) {
    // The block is still in the flash when nothing was erased.
    if (g_journal.written && !FlashTouched()) Remove(g_journal.name);
    return 1;
  }
  PrepareFlashRead();
  if (ReadFlash(SecondCopy(), PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE) == 0 ||
      std::memcmp(SecondCopy(), WorkBuffer, PRESERVED_BLOCK_SIZE) != 0) {
    LogMessage("\r\nОШИБКА: блок флэш-памяти по адресу 0x%x после записи не подтвержден; его копия остается в файле %s\r\n",
               PRESERVED_BLOCK_OFFSET, g_journal.name);
    return 0;
  }
  Remove(g_journal.name);
  return 1;
}
