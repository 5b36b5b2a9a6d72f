#include "engine/preserved_block.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_writer.h"
#include "host/block_journal.h"
#include "host/checksum.h"
#include "host/cp1251_path.h"
#include "host/firmware_package.h"
#include "ui/notification_sinks.h"

namespace {

static_assert(PRESERVED_BLOCK_SIZE == JOURNAL_BLOCK_SIZE);
static_assert(FLASH_HEADER_SIZE == JOURNAL_FLASH_HEADER_SIZE);

// WorkBuffer while the first sector is prepared: the sector itself from the
// start (the block first: the first read, later the block the sector will
// hold), the block's second read behind the largest sector, a copy's block
// behind that, and room for the flash behind the block, read in pieces.
unsigned char* FirstRead() { return WorkBuffer; }
unsigned char* SecondRead() { return WorkBuffer + MAX_SECTOR_SIZE; }
unsigned char* CopyBlock() { return SecondRead() + PRESERVED_BLOCK_SIZE; }
unsigned char* Scratch() { return CopyBlock() + PRESERVED_BLOCK_SIZE; }
constexpr std::uint32_t SCRATCH_SIZE = WORK_BUFFER_SIZE - MAX_SECTOR_SIZE - 2 * PRESERVED_BLOCK_SIZE;
static_assert(SCRATCH_SIZE >= PRESERVED_BLOCK_SIZE);

// The evidence a copy's bits must give that the flash was this very block
// before an erase or a programming was cut short.
constexpr double PROOF_BITS = 128;
constexpr std::uint32_t BLOCK_BITS = 8 * PRESERVED_BLOCK_SIZE;
constexpr std::uint32_t ERROR_DISK_FULL_CODE = 112;

// What a file of the program's folder is to this modem.
enum class Kind {
  Unreadable,
  Damaged,
  OtherModel,  // made on a modem of another model or geometry
  OtherModem,  // this model's, with a block the flash cannot have come from
  Unchanged,   // both reads are its block: the modem holds it
  Proven,      // the flash shows it is this modem's
  Unproven,    // the flash allows it, and proves nothing
};

struct FileSeen {
  char name[JOURNAL_NAME_CAPACITY];
  Kind kind;
  bool used;             // its record's flag
  std::uint32_t digest;  // its block's checksum, when it holds
  std::uint32_t copy;    // for this modem's kinds: its copy
};

// Files of this modem's kinds with byte-identical blocks are one copy.
struct Copy {
  Kind kind;
  std::uint32_t firstFile;
  std::uint32_t digest;  // the block's checksum, to find files that may be the same
  bool used;
  CalendarTime made;  // the earliest of its files' times
  bool asked;
};

FileSeen g_files[JOURNAL_LIST_MAX];
std::uint32_t g_fileCount = 0;
Copy g_copies[JOURNAL_LIST_MAX];
std::uint32_t g_copyCount = 0;
// A file that could not be read now: what the user is told to do about it.
std::uint32_t g_unreadableFile = JOURNAL_LIST_MAX;
std::uint32_t g_unreadableError = 0;
// A copy the modem holds unchanged was found: the block is whole, whatever
// the flash around it shows.
bool g_blockHeld = false;

// The program's folder and a file's path, as the log shows them.
constexpr std::size_t SHOWN_PATH_CAPACITY = 600;
char g_folderShown[SHOWN_PATH_CAPACITY];
char g_pathShown[SHOWN_PATH_CAPACITY];

enum class Source { None, Written, Restored };

// What this run keeps the first sector's block in.
struct RunBlock {
  Source source;
  std::uint32_t copy;  // restored
  bool onUsersWord;    // restored on the user's "Да": the copy is used
  bool givenUp;        // going on without the modem's data, on the user's "Да"
  char name[JOURNAL_NAME_CAPACITY];  // written: this run's own file
};
RunBlock g_run;

const char* Shown(const char* name) {
  char path[SHOWN_PATH_CAPACITY * 3];
  std::snprintf(path, sizeof path, "%s\\%s", JournalFolder(), name);
  Cp1251FromUtf8(path, g_pathShown, sizeof g_pathShown);
  return g_pathShown;
}

const char* ShownFile(std::uint32_t file) { return Shown(g_files[file].name); }

bool Known(const CalendarTime& t) { return t.year != 0; }

bool Earlier(const CalendarTime& a, const CalendarTime& b) {
  if (!Known(a) || !Known(b)) return Known(a);
  const auto key = [](const CalendarTime& t) {
    return std::uint64_t{t.year} << 40 | std::uint64_t{t.month} << 32 | std::uint64_t{t.day} << 24 |
           std::uint64_t{t.hour} << 16 | std::uint64_t{t.minute} << 8 | t.second;
  };
  return key(a) < key(b);
}

// "05.01.2027 в 12:00"
const char* ShownTime(const CalendarTime& t) {
  static char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u в %02u:%02u", static_cast<unsigned>(t.day),
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.year), static_cast<unsigned>(t.hour),
                static_cast<unsigned>(t.minute));
  return text;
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

// The block is written back as it was read, and the verifier does not read
// it: a read that delivered a wrong bit would become its content. So it is
// read twice; reads that disagree are judged against a copy, or stop the
// update.
bool ReadPreservedBlock() {
  for (unsigned char* copy : {FirstRead(), SecondRead()}) {
    PrepareFlashRead();
    if (ReadFlash(copy, PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE) != 0) continue;
    // Erasing the block now would lose what it held.
    LogMessage("\r\nОШИБКА: не удалось прочитать служебные данные модема. Прошивка модема не изменена. "
               "Отключите модем от компьютера, затем подключите снова и запустите программу обновления модема "
               "еще раз.\r\n");
    return false;
  }
  return true;
}

bool ReadsAgree() { return std::memcmp(FirstRead(), SecondRead(), PRESERVED_BLOCK_SIZE) == 0; }

struct Judgement {
  Kind kind;
  double evidence;
};

// Every 0 bit of both reads is a 0 bit of the copy: what an erase of the
// copy's block cut short leaves (each bit its old value or 1, even where a
// cell reads differently from one read to the next), and what a programming
// towards it cut short leaves (each bit to be cleared cleared or not).
Judgement Judge(const unsigned char* block) {
  const unsigned char* first = FirstRead();
  const unsigned char* second = SecondRead();
  bool unchanged = true;
  std::uint64_t zerosInBoth = 0, zerosInCopy = 0;
  for (std::uint32_t i = 0; i < PRESERVED_BLOCK_SIZE; ++i) {
    const unsigned char c = block[i];
    if ((first[i] & c) != c || (second[i] & c) != c) return {Kind::OtherModem, 0};
    unchanged = unchanged && first[i] == c && second[i] == c;
    zerosInBoth += static_cast<unsigned>(std::popcount(static_cast<unsigned char>(~(first[i] | second[i]))));
    zerosInCopy += static_cast<unsigned>(std::popcount(static_cast<unsigned char>(~c)));
  }
  if (unchanged) return {Kind::Unchanged, 0};
  // An unrelated block has each of its 0 bits where the copy has one with the
  // chance of the copy's share of 0 bits.
  const double evidence =
      zerosInBoth == 0 ? 0 : static_cast<double>(zerosInBoth) * std::log2(double{BLOCK_BITS} / double(zerosInCopy));
  return {evidence >= PROOF_BITS ? Kind::Proven : Kind::Unproven, evidence};
}

// Removes a file no longer needed; a removal that fails is told, and the
// file stays.
bool Remove(const char* name) {
  if (RemoveJournal(name) != 0) return true;
  LogMessage("Внимание! Резервная копия служебных данных модема %s больше не нужна, но удалить ее не удалось "
             "(код ошибки Windows %u).\r\n",
             Shown(name), static_cast<unsigned>(JournalError()));
  return false;
}

void RemoveCopy(std::uint32_t copy) {
  for (std::uint32_t file = 0; file < g_fileCount; ++file)
    if (g_files[file].copy == copy) Remove(g_files[file].name);
}

// Reads a copy's first file again, its block into CopyBlock. False when it
// no longer reads, or no longer holds what it held (logged).
bool ReadCopyAgain(std::uint32_t copy) {
  JournalRecord record;
  const std::uint32_t file = g_copies[copy].firstFile;
  const int read = ReadJournal(g_files[file].name, &record);
  if (read == 0) {
    LogMessage("\r\nОШИБКА: не удалось снова прочитать резервную копию служебных данных модема %s (код ошибки "
               "Windows %u). Прошивка модема не изменена. Запустите программу обновления модема еще раз.\r\n",
               ShownFile(file), static_cast<unsigned>(JournalError()));
    return false;
  }
  if (read < 0 || Crc32UpdateBlock(CRC_START, record.block, PRESERVED_BLOCK_SIZE) != g_copies[copy].digest) {
    LogMessage("\r\nОШИБКА: резервная копия служебных данных модема %s изменилась во время работы программы. "
               "Прошивка модема не изменена. Запустите программу обновления модема еще раз.\r\n",
               ShownFile(file));
    return false;
  }
  std::memcpy(CopyBlock(), record.block, PRESERVED_BLOCK_SIZE);
  return true;
}

// The copy the file's block (in Scratch) belongs to, or a new one.
std::uint32_t CopyOf(std::uint32_t file, Kind kind, std::uint32_t digest) {
  for (std::uint32_t copy = 0; copy < g_copyCount; ++copy) {
    if (g_copies[copy].digest != digest || g_copies[copy].kind != kind) continue;
    JournalRecord record;
    if (ReadJournal(g_files[g_copies[copy].firstFile].name, &record) == 1 &&
        std::memcmp(record.block, Scratch(), PRESERVED_BLOCK_SIZE) == 0)
      return copy;
  }
  g_copies[g_copyCount] = Copy{kind, file, digest, false, {}, false};
  return g_copyCount++;
}

void AddToCopy(std::uint32_t file, Kind kind, const JournalRecord& record) {
  const std::uint32_t digest = Crc32UpdateBlock(CRC_START, record.block, PRESERVED_BLOCK_SIZE);
  const std::uint32_t flags = record.flags;
  const CalendarTime made = record.made;
  std::memcpy(Scratch(), record.block, PRESERVED_BLOCK_SIZE);
  const std::uint32_t copy = CopyOf(file, kind, digest);
  Copy& c = g_copies[copy];
  if (c.firstFile == file || Earlier(made, c.made)) c.made = made;
  c.used = c.used || (flags & JOURNAL_USED) != 0;
  g_files[file].copy = copy;
}

bool LogFolderRefused(std::uint32_t error) {
  if (JournalFolder()[0] == '\0') {
    LogMessage("\r\nОШИБКА: не удалось найти папку для резервных копий служебных данных модема (код ошибки Windows "
               "%u). Прошивка модема не изменена.\r\n",
               static_cast<unsigned>(error));
  } else if (error == ERROR_REPARSE_POINT_CODE) {
    LogMessage("\r\nОШИБКА: папка %s, в которой программа хранит резервные копии служебных данных модема, "
               "оказалась ссылкой на другое место диска. Прошивка модема не изменена. Удалите эту ссылку и "
               "запустите программу обновления модема еще раз.\r\n",
               g_folderShown);
  } else if (error == ERROR_NOT_ADMINISTRATORS_CODE) {
    LogMessage("\r\nОШИБКА: папку %s, в которой программа хранит резервные копии служебных данных модема, может "
               "изменять не только администратор компьютера. Прошивка модема не изменена. Обратитесь к "
               "администратору компьютера: изменять эту папку должны только администраторы.\r\n",
               g_folderShown);
  } else if (error == 267) {
    LogMessage("\r\nОШИБКА: на месте папки %s, в которой программа хранит резервные копии служебных данных "
               "модема, находится файл. Прошивка модема не изменена. Удалите или переименуйте этот файл и "
               "запустите программу обновления модема еще раз.\r\n",
               g_folderShown);
  } else {
    LogMessage("\r\nОШИБКА: не удалось просмотреть папку %s, в которой программа хранит резервные копии "
               "служебных данных модема (код ошибки Windows %u). Прошивка модема не изменена. Запустите "
               "программу обновления модема еще раз.\r\n",
               g_folderShown, static_cast<unsigned>(error));
  }
  return false;
}

// Sorts one file of the folder (read now) and tells of those that are no
// copy of this modem's. False when the update must stop (logged).
bool SeeFile(std::uint32_t file, const JournalIdentity& self) {
  JournalRecord record;
  const int read = ReadJournal(g_files[file].name, &record);
  g_files[file].copy = JOURNAL_LIST_MAX;
  g_files[file].kind = read == 0 ? Kind::Unreadable : Kind::Damaged;
  g_files[file].used = false;
  if (read == 0 && JournalError() == ERROR_REPARSE_POINT_CODE) {
    LogMessage("\r\nОШИБКА: файл %s в папке резервных копий служебных данных модема оказался ссылкой на другое "
               "место диска. Прошивка модема не изменена. Удалите этот файл и запустите программу обновления "
               "модема еще раз.\r\n",
               ShownFile(file));
    return false;
  }
  if (read == 0) {
    if (g_unreadableFile == JOURNAL_LIST_MAX) {
      g_unreadableFile = file;
      g_unreadableError = JournalError();
    }
    LogMessage("Внимание! Резервную копию служебных данных модема %s не удалось прочитать (код ошибки Windows %u); "
               "она не используется и остается на компьютере.\r\n",
               ShownFile(file), static_cast<unsigned>(JournalError()));
    return true;
  }
  if (read < 0) {
    LogMessage("Внимание! Файл резервной копии служебных данных модема %s поврежден; он не используется и остается "
               "на компьютере.\r\n",
               ShownFile(file));
    return true;
  }
  const Kind kind = SameIdentity(record.identity, self) ? Judge(record.block).kind : Kind::OtherModel;
  g_files[file].kind = kind;
  g_files[file].used = (record.flags & JOURNAL_USED) != 0;
  g_files[file].digest = Crc32UpdateBlock(CRC_START, record.block, PRESERVED_BLOCK_SIZE);
  if (kind != Kind::OtherModel && kind != Kind::OtherModem) AddToCopy(file, kind, record);
  return true;
}

// Copies that are of no use to this modem stay, and the log says so once,
// in one line, where it tells the user something: another modem of this
// model left its copy here and will need this computer when it comes back.
// Another model's copy concerns no modem the user can plug in here for this
// program; a copy put into a modem on the user's word was told about in that
// run, and stays for good.
// A file of a used copy's block is of that copy (marking it used wrote a
// fresh file); the checksum is enough to tell, since a wrong match would
// only leave a file unnamed.
bool OfUsedCopy(std::uint32_t file) {
  for (std::uint32_t other = 0; other < g_fileCount; ++other)
    if (g_files[other].kind == Kind::OtherModem && g_files[other].used && g_files[other].digest == g_files[file].digest)
      return true;
  return false;
}

void TellOtherModemsCopies() {
  char names[1200];
  std::size_t length = 0;
  std::uint32_t count = 0;
  names[0] = '\0';
  for (std::uint32_t file = 0; file < g_fileCount; ++file) {
    if (g_files[file].kind != Kind::OtherModem || OfUsedCopy(file)) continue;
    char shown[JOURNAL_NAME_CAPACITY];
    Cp1251FromUtf8(g_files[file].name, shown, sizeof shown);
    const int wrote = std::snprintf(names + length, sizeof names - length, "%s%s", count == 0 ? "" : ", ", shown);
    if (wrote > 0) length = std::min(sizeof names - 1, length + static_cast<std::size_t>(wrote));
    ++count;
  }
  if (count == 1) {
    LogMessage("На этом компьютере в папке %s остается резервная копия служебных данных другого модема Lumo Tarvel "
               "(%s): к этому модему она не подходит, но понадобится тому модему, если его обновление было "
               "прервано.\r\n",
               g_folderShown, names);
  } else if (count > 1) {
    LogMessage("На этом компьютере в папке %s остаются резервные копии служебных данных других модемов Lumo Tarvel "
               "(%s): к этому модему они не подходят, но понадобятся тем модемам, если их обновление было "
               "прервано.\r\n",
               g_folderShown, names);
  }
}

bool LookThroughCopies() {
  g_fileCount = 0;
  g_copyCount = 0;
  g_unreadableFile = JOURNAL_LIST_MAX;
  g_blockHeld = false;
  const int listed = ListJournals();
  Cp1251FromUtf8(JournalFolder(), g_folderShown, sizeof g_folderShown);
  if (listed == 0) return LogFolderRefused(JournalError());
  const JournalIdentity self = ThisModem();
  for (std::uint32_t i = 0; i < JournalCount(); ++i) {
    std::memcpy(g_files[g_fileCount].name, JournalName(i), JOURNAL_NAME_CAPACITY);
    if (!SeeFile(g_fileCount++, self)) return false;
  }
  TellOtherModemsCopies();
  return true;
}

// A copy the modem holds unchanged is no longer needed, unless it was put
// into a modem on the user's word: then it may be another modem's block that
// this modem holds only because it was put there. It stays without a word:
// the run that put it in said so.
void ForgetCopiesTheModemHolds() {
  for (std::uint32_t copy = 0; copy < g_copyCount; ++copy) {
    if (g_copies[copy].kind != Kind::Unchanged) continue;
    g_blockHeld = true;
    if (g_copies[copy].used) continue;
    for (std::uint32_t file = 0; file < g_fileCount; ++file) {
      if (g_files[file].copy != copy || !Remove(g_files[file].name)) continue;
      LogMessage("Резервная копия служебных данных модема %s больше не нужна: эти данные в модеме целы. Копия "
                 "удалена.\r\n",
                 ShownFile(file));
    }
  }
}

// The block the first sector will hold becomes the copy's.
bool Restore(std::uint32_t copy, bool onUsersWord) {
  if (!ReadCopyAgain(copy)) return false;
  Copy& c = g_copies[copy];
  if (onUsersWord && !c.used) {
    // Marked before anything is erased: from now on no run removes it.
    char marked[JOURNAL_NAME_CAPACITY];
    if (WriteJournal(ThisModem(), CopyBlock(), JOURNAL_USED, &c.made, marked) == 0) {
      LogMessage("\r\nОШИБКА: не удалось отметить резервную копию служебных данных модема %s как восстановленную "
                 "(код ошибки Windows %u). Прошивка модема не изменена. Запустите программу обновления модема "
                 "еще раз.\r\n",
                 ShownFile(c.firstFile), static_cast<unsigned>(JournalError()));
      return false;
    }
    c.used = true;
  }
  std::memcpy(FirstRead(), CopyBlock(), PRESERVED_BLOCK_SIZE);
  g_run.source = Source::Restored;
  g_run.copy = copy;
  g_run.onUsersWord = onUsersWord;
  return true;
}

std::uint32_t CountCopies(Kind kind) {
  std::uint32_t count = 0;
  for (std::uint32_t copy = 0; copy < g_copyCount; ++copy) count += g_copies[copy].kind == kind ? 1 : 0;
  return count;
}

// The newest copy of the kind not yet offered, or JOURNAL_LIST_MAX.
std::uint32_t NewestNotAsked(Kind kind) {
  std::uint32_t newest = JOURNAL_LIST_MAX;
  for (std::uint32_t copy = 0; copy < g_copyCount; ++copy) {
    const Copy& c = g_copies[copy];
    if (c.kind != kind || c.asked) continue;
    if (newest == JOURNAL_LIST_MAX || Earlier(g_copies[newest].made, c.made)) newest = copy;
  }
  return newest;
}

bool AskAboutCopy(std::uint32_t copy) {
  const Copy& c = g_copies[copy];
  const char* path = ShownFile(c.firstFile);
  bool yes = false;
  if (Known(c.made)) {
    LogMessage("Внимание! Служебные данные модема, возможно, стерты прерванным обновлением. На этом компьютере есть "
               "их резервная копия %s, сделанная %s, но по содержимому модема нельзя определить, что это копия "
               "данных именно этого модема.\r\n",
               path, ShownTime(c.made));
    yes = AskUser("Возможно, служебные данные этого модема были стерты прерванным обновлением.\r\n\r\nНа этом "
                  "компьютере есть резервная копия служебных данных модема Lumo Tarvel, сделанная %s, когда "
                  "начиналось обновление. По содержимому модема нельзя определить, что это копия именно этого "
                  "модема.\r\n\r\nЕсли обновление именно этого модема, начатое %s, было прервано, нажмите "
                  "\"Да\": данные модема будут восстановлены из копии. Если нет или вы не уверены, нажмите \"Нет\".",
                  ShownTime(c.made), ShownTime(c.made));
  } else {
    LogMessage("Внимание! Служебные данные модема, возможно, стерты прерванным обновлением. На этом компьютере есть "
               "их резервная копия %s, но по содержимому модема нельзя определить, что это копия данных именно "
               "этого модема.\r\n",
               path);
    yes = AskUser("Возможно, служебные данные этого модема были стерты прерванным обновлением.\r\n\r\nНа этом "
                  "компьютере есть резервная копия служебных данных модема Lumo Tarvel, сделанная при одном из "
                  "прошлых обновлений. По содержимому модема нельзя определить, что это копия именно этого "
                  "модема.\r\n\r\nЕсли обновление именно этого модема было прервано на этом компьютере, нажмите "
                  "\"Да\": данные модема будут восстановлены из копии. Если нет или вы не уверены, нажмите \"Нет\".");
  }
  path = ShownFile(c.firstFile);
  if (yes) {
    LogMessage("Ответ \"Да\": служебные данные модема восстанавливаются из резервной копии %s.\r\n", path);
  } else {
    LogMessage("Ответ \"Нет\": резервная копия %s не используется и остается на компьютере.\r\n", path);
  }
  return yes;
}

enum class Choice { Restored, NoCopy, Refused };

// Offers the copies of the kind in turn, newest first, until one is taken.
Choice OfferCopies(Kind kind) {
  for (std::uint32_t copy = NewestNotAsked(kind); copy != JOURNAL_LIST_MAX; copy = NewestNotAsked(kind)) {
    g_copies[copy].asked = true;
    if (AskAboutCopy(copy)) return Restore(copy, true) ? Choice::Restored : Choice::Refused;
  }
  return Choice::NoCopy;
}

Choice ChooseCopy() {
  if (CountCopies(Kind::Proven) == 1) {
    const std::uint32_t copy = NewestNotAsked(Kind::Proven);
    if (!Restore(copy, false)) return Choice::Refused;
    const Copy& c = g_copies[copy];
    if (Known(c.made)) {
      LogMessage("Предыдущее обновление этого модема, начатое %s, было прервано. Служебные данные модема "
                 "восстанавливаются из резервной копии %s.\r\n",
                 ShownTime(c.made), ShownFile(c.firstFile));
    } else {
      LogMessage("Предыдущее обновление этого модема было прервано. Служебные данные модема восстанавливаются из "
                 "резервной копии %s.\r\n",
                 ShownFile(c.firstFile));
    }
    return Choice::Restored;
  }
  // Several copies that the flash allows: which one is this modem's only the user can tell.
  const Choice proven = OfferCopies(Kind::Proven);
  if (proven != Choice::NoCopy) return proven;
  return OfferCopies(Kind::Unproven);
}

enum class FlashState { Unreadable, AsUpdatedOrHealthy, Interrupted };

// The flash behind the block, as far as the first sector reaches: a
// programming of the image header and image this run writes, cut short
// (every 0 bit of it a 0 bit of theirs), is an interrupted update even where
// the image header is in place already.
FlashState RestOfFirstSector() {
  const std::uint32_t end = PRESERVED_BLOCK_OFFSET + CurrentFlashGeometry().SectorSize;
  unsigned char header[IMAGE_HEADER_SIZE];
  StoreImageHeader(header, FirmwareImage.length);
  bool equal = true, partly = true;
  for (std::uint32_t offset = IMAGE_START_OFFSET; offset < end; offset += SCRATCH_SIZE) {
    const std::uint32_t piece = end - offset < SCRATCH_SIZE ? end - offset : SCRATCH_SIZE;
    PrepareFlashRead();
    if (ReadFlash(Scratch(), offset, piece) == 0) return FlashState::Unreadable;
    for (std::uint32_t i = 0; i < piece; ++i) {
      const std::uint32_t at = offset + i - IMAGE_START_OFFSET;
      const unsigned char meant = at < IMAGE_HEADER_SIZE              ? header[at]
                                  : at - IMAGE_HEADER_SIZE < FirmwareImage.length ? FirmwareImage.data[at - IMAGE_HEADER_SIZE]
                                                                      : FLASH_FILL_BYTE;
      const unsigned char found = Scratch()[i];
      equal = equal && found == meant;
      partly = partly && (found & meant) == meant;
    }
  }
  return !equal && partly ? FlashState::Interrupted : FlashState::AsUpdatedOrHealthy;
}

// Whether the flash shows an update cut short: the image header that stands
// right behind the block in the first sector is not in place, or the rest of
// the first sector is a cut-short programming of it.
FlashState ReadFlashState() {
  unsigned char bytes[IMAGE_HEADER_SIZE];
  unsigned char meant[IMAGE_HEADER_SIZE];
  PrepareFlashRead();
  FlashState state = FlashState::Unreadable;
  if (ReadFlash(bytes, IMAGE_START_OFFSET, IMAGE_HEADER_SIZE) != 0) {
    StoreImageHeader(meant, 0);
    state = std::memcmp(bytes, meant, 4) != 0 ? FlashState::Interrupted : RestOfFirstSector();
  }
  if (state == FlashState::Unreadable)
    LogMessage("\r\nОШИБКА: не удалось прочитать начало прошивки в модеме. Прошивка модема не изменена. Отключите "
               "модем от компьютера, затем подключите снова и запустите программу обновления модема еще раз.\r\n");
  return state;
}

void TellNoCopy() {
  if (g_unreadableFile != JOURNAL_LIST_MAX) {
    LogMessage("Внимание! Обновление этого модема было прервано, и его служебные данные стерты или повреждены. "
               "Резервную копию %s сейчас не удается прочитать (код ошибки Windows %u): закройте программы, которые "
               "ее используют, и запустите программу обновления модема еще раз.\r\n",
               ShownFile(g_unreadableFile), static_cast<unsigned>(g_unreadableError));
    return;
  }
  LogMessage("Внимание! Обновление этого модема было прервано, и его служебные данные стерты или повреждены, а их "
             "резервной копии на этом компьютере нет. Запустите программу обновления модема на том компьютере, где "
             "обновление было прервано: там осталась копия.\r\n");
}

bool AskToGoOnWithoutData() {
  bool yes = false;
  if (g_unreadableFile != JOURNAL_LIST_MAX) {
    yes = AskUser("Обновление этого модема было прервано, и его служебные данные стерты или повреждены. Резервную "
                  "копию %s сейчас не удается прочитать (код ошибки Windows %u).\r\n\r\nЗакройте программы, которые "
                  "ее используют, и запустите программу обновления модема еще раз.\r\n\r\nОбновить модем без его "
                  "служебных данных? Их прежнее содержимое будет потеряно навсегда. Если не уверены, нажмите \"Нет\".",
                  ShownFile(g_unreadableFile), static_cast<unsigned>(g_unreadableError));
  } else {
    yes = AskUser("Обновление этого модема было прервано, и его служебные данные стерты или повреждены, а их "
                  "резервной копии на этом компьютере нет.\r\n\r\nЗапустите программу обновления модема на том "
                  "компьютере, где обновление было прервано: там осталась копия.\r\n\r\nОбновить модем без его "
                  "служебных данных? Их прежнее содержимое будет потеряно навсегда. Если не уверены, нажмите \"Нет\".");
  }
  if (yes) {
    LogMessage("Ответ \"Да\": модем обновляется без его прежних служебных данных.\r\n");
  } else {
    LogMessage("\r\nОШИБКА: модем не обновлен по ответу \"Нет\". Прошивка модема не изменена.\r\n");
  }
  return yes;
}

void TellUnstableWithoutCopy() {
  if (g_unreadableFile != JOURNAL_LIST_MAX) {
    LogMessage("\r\nОШИБКА: служебные данные модема читаются каждый раз по-разному: вероятно, их повредило "
               "прерванное обновление. Прошивка модема не изменена. Резервную копию %s сейчас не удается прочитать "
               "(код ошибки Windows %u): закройте программы, которые ее используют, и запустите программу "
               "обновления модема еще раз.\r\n",
               ShownFile(g_unreadableFile), static_cast<unsigned>(g_unreadableError));
    return;
  }
  LogMessage("\r\nОШИБКА: служебные данные модема читаются каждый раз по-разному: вероятно, их повредило прерванное "
             "обновление. Прошивка модема не изменена. Запустите программу обновления модема на том компьютере, где "
             "обновление этого модема было прервано: там осталась резервная копия этих данных.\r\n");
}

// Only the copy on the disk makes the erase safe: without it the block
// would live in memory alone until the sector is programmed again.
bool WriteRunCopy() {
  if (WriteJournal(ThisModem(), FirstRead(), 0, nullptr, g_run.name) != 0) {
    g_run.source = Source::Written;
    return true;
  }
  if (JournalError() == ERROR_DISK_FULL_CODE) {
    LogMessage("\r\nОШИБКА: не удалось сохранить резервную копию служебных данных модема в папке %s: на диске нет "
               "места (код ошибки Windows %u). Прошивка модема не изменена. Освободите место на диске и запустите "
               "программу обновления модема еще раз.\r\n",
               g_folderShown, static_cast<unsigned>(JournalError()));
  } else {
    LogMessage("\r\nОШИБКА: не удалось сохранить резервную копию служебных данных модема в папке %s (код ошибки "
               "Windows %u). Прошивка модема не изменена. Запустите программу обновления модема еще раз.\r\n",
               g_folderShown, static_cast<unsigned>(JournalError()));
  }
  return false;
}

// No copy is put back: the block as it reads goes into the first sector.
bool GoOnWithoutCopy() {
  if (!ReadsAgree()) {
    TellUnstableWithoutCopy();
    return false;
  }
  const FlashState state = g_blockHeld ? FlashState::AsUpdatedOrHealthy : ReadFlashState();
  if (state == FlashState::Unreadable) return false;
  if (state == FlashState::Interrupted) {
    TellNoCopy();
    if (!AskToGoOnWithoutData()) return false;
    g_run.givenUp = true;
  }
  return WriteRunCopy();
}

// The block back from the flash as the sector left it, read once more
// before a mismatch is believed: one failed request of the read's
// preparation leaves the window's stale data.
bool BlockReadsBack() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    PrepareFlashRead();
    if (ReadFlash(SecondRead(), PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE) != 0 &&
        std::memcmp(SecondRead(), FirstRead(), PRESERVED_BLOCK_SIZE) == 0)
      return true;
  }
  return false;
}

const char* RunCopyShown() {
  return g_run.source == Source::Written ? Shown(g_run.name) : ShownFile(g_copies[g_run.copy].firstFile);
}

}  // namespace

int SecurePreservedBlock() {
  g_run = RunBlock{};
  if (!ReadPreservedBlock() || !LookThroughCopies()) return 0;
  ForgetCopiesTheModemHolds();
  const Choice choice = ChooseCopy();
  if (choice == Choice::Refused) return 0;
  if (choice == Choice::Restored) return 1;
  return GoOnWithoutCopy() ? 1 : 0;
}

int SettlePreservedBlock(bool programmed) {
  if (!programmed) {
    // The block is still in the flash when nothing was erased.
    if (g_run.source == Source::Written && !FlashTouched()) RemoveJournal(g_run.name);
    return 1;
  }
  if (!BlockReadsBack()) {
    LogMessage("\r\nОШИБКА: служебные данные модема после записи прочитаны не такими, какими были записаны. Их "
               "резервная копия остается в файле %s: при следующем запуске программы обновления модема на этом "
               "компьютере данные модема будут проверены по ней.\r\n",
               RunCopyShown());
    return 0;
  }
  if (g_run.source == Source::Written) {
    Remove(g_run.name);
    return 1;
  }
  const Copy& c = g_copies[g_run.copy];
  if (!c.used) {
    RemoveCopy(g_run.copy);
    return 1;
  }
  LogMessage("Резервная копия служебных данных модема %s остается на компьютере: она восстановлена в этот модем по "
             "ответу \"Да\", и если она была сделана с другого модема, она еще понадобится ему.\r\n",
             ShownFile(c.firstFile));
  return 1;
}

bool PreservedBlockGivenUp() { return g_run.givenUp; }

void ForgetPreservedBlock() { g_run = RunBlock{}; }
