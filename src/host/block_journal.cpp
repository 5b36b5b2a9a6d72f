#include "host/block_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/byte_order.h"
#include "host/checksum.h"

namespace {

constexpr std::uint32_t JOURNAL_MAGIC = 0x4A55544C;  // "LTUJ" in the file
// Version 1 files only ever lived in the old per-user folder, which any
// program of the user could write; they are not read.
constexpr std::uint32_t JOURNAL_VERSION = 2;
constexpr std::uint32_t KNOWN_FLAGS = JOURNAL_USED;

// Offsets in the file, all words little-endian.
constexpr std::uint32_t AT_MAGIC = 0;
constexpr std::uint32_t AT_VERSION = 4;
constexpr std::uint32_t AT_FLAGS = 8;
constexpr std::uint32_t AT_TIME = 12;  // year (16 bits), month, day, hour, minute, second, a zero byte
constexpr std::uint32_t AT_HEADER = 20;
constexpr std::uint32_t AT_GEOMETRY = AT_HEADER + JOURNAL_FLASH_HEADER_SIZE;  // sector size, base, size
constexpr std::uint32_t AT_BLOCK_OFFSET = AT_GEOMETRY + 12;
constexpr std::uint32_t AT_BLOCK_SIZE = AT_BLOCK_OFFSET + 4;
constexpr std::uint32_t AT_BLOCK = AT_BLOCK_SIZE + 4;
constexpr std::uint32_t AT_CHECKSUM = AT_BLOCK + JOURNAL_BLOCK_SIZE;
static_assert(AT_CHECKSUM + 4 == JOURNAL_FILE_SIZE);

// The folder's path and a file's: the data folder can be long and hold any
// character, which takes up to three bytes in UTF-8.
constexpr std::uint32_t PATH_CAPACITY = 1024;
constexpr std::uint32_t NAMES_CAPACITY = 16384;
constexpr char NAME_PREFIX[] = "block-";
constexpr char NAME_SUFFIX[] = ".journal";
constexpr char PENDING_SUFFIX[] = ".journal.new";
// Names tried for a new file: the block's checksum, then with -2 to -99.
constexpr std::uint32_t NAME_TRIES = 99;

constexpr std::uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr std::uint32_t ERROR_SHARING_VIOLATION_CODE = 32;
constexpr std::uint32_t ERROR_LOCK_VIOLATION_CODE = 33;
constexpr std::uint32_t ERROR_FILE_EXISTS_CODE = 80;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER_CODE = 122;
constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE_CODE = 206;
constexpr std::uint32_t ERROR_MORE_DATA_CODE = 234;

char g_folder[PATH_CAPACITY];
char g_names[NAMES_CAPACITY];
// The listing: each name copied whole, with its terminator, or not at all.
struct ListedName {
  char text[JOURNAL_NAME_CAPACITY];
};
ListedName g_journals[JOURNAL_LIST_MAX];
std::uint32_t g_count = 0;
unsigned char g_record[JOURNAL_FILE_SIZE];
std::uint32_t g_error = 0;

// Returns false so that a test and its error code fit in one return expression.
bool Fail(std::uint32_t error) {
  g_error = error;
  return false;
}

// The platform's error of the call that just failed.
int Failed() {
  // Must run before any further platform call, which could replace the error code.
  g_error = Platform().lastError();
  return 0;
}

bool Joined(char (&path)[PATH_CAPACITY], const char* folder, const char* name) {
  const int written = std::snprintf(path, sizeof path, "%s\\%s", folder, name);
  // snprintf returns the length the whole path needs, without the zero: 1023 fits, 1024 means it
  // was cut.
  return (written > 0 && static_cast<std::uint32_t>(written) < sizeof path) || Fail(ERROR_FILENAME_EXCED_RANGE_CODE);
}

bool FindFolder() {
  char data[PATH_CAPACITY];
  const std::uint32_t length = Platform().programDataFolder(data, sizeof data);
  if (length == 0) {
    Failed();
    return false;
  }
  if (length >= sizeof data) return Fail(ERROR_FILENAME_EXCED_RANGE_CODE);
  return Joined(g_folder, data, JOURNAL_FOLDER_NAME);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool EndsWith(const char* name, std::size_t length, const char* suffix, std::size_t suffixLength) {
  return length >= suffixLength && EqualsIgnoringAsciiCase(name + length - suffixLength, suffix, suffixLength);
}

bool IsPendingName(const char* name) {
  return EndsWith(name, std::strlen(name), PENDING_SUFFIX, sizeof PENDING_SUFFIX - 1);
}

// Windows compares names without regard to case, and so does this. A name
// too long for the listing's room is no name the program gives.
bool IsJournalName(const char* name, std::size_t length) {
  const std::size_t prefix = sizeof NAME_PREFIX - 1;
  if (length >= JOURNAL_NAME_CAPACITY || length < prefix || !EqualsIgnoringAsciiCase(name, NAME_PREFIX, prefix))
    return false;
  for (const char* suffix : {NAME_SUFFIX, PENDING_SUFFIX}) {
    const std::size_t suffixLength = std::strlen(suffix);
    if (length > prefix + suffixLength && EndsWith(name, length, suffix, suffixLength)) return true;
  }
  return false;
}

bool Listed(const char* name) {
  const std::size_t length = std::strlen(name);
  for (std::uint32_t i = 0; i < g_count; ++i)
    if (std::strlen(g_journals[i].text) == length && EqualsIgnoringAsciiCase(g_journals[i].text, name, length)) return true;
  return false;
}

bool AddToListing(const char* name, std::size_t length) {
  if (g_count == JOURNAL_LIST_MAX) return false;
  std::memcpy(g_journals[g_count].text, name, length);
  g_journals[g_count].text[length] = '\0';
  ++g_count;
  return true;
}

bool CollectJournals(std::uint32_t length) {
  for (std::uint32_t at = 0; at < length;) {
    const char* name = g_names + at;
    const void* end = std::memchr(name, '\0', length - at);
    const std::size_t nameLength = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - name) : length - at;
    at += static_cast<std::uint32_t>(nameLength) + 1;
    if (IsJournalName(name, nameLength) && !AddToListing(name, nameLength)) return Fail(ERROR_MORE_DATA_CODE);
  }
  std::sort(g_journals, g_journals + g_count,
            [](const ListedName& a, const ListedName& b) { return std::strcmp(a.text, b.text) < 0; });
  return true;
}

void StoreTime(unsigned char* at, const CalendarTime& time) {
  at[0] = static_cast<unsigned char>(time.year);
  at[1] = static_cast<unsigned char>(time.year >> 8);
  at[2] = time.month;
  at[3] = time.day;
  at[4] = time.hour;
  at[5] = time.minute;
  at[6] = time.second;
  at[7] = 0;
}

CalendarTime LoadTime(const unsigned char* at) {
  return {static_cast<std::uint16_t>(at[0] | at[1] << 8), at[2], at[3], at[4], at[5], at[6]};
}

void StoreRecord(const JournalIdentity& identity, const unsigned char* block, std::uint32_t flags,
                 const CalendarTime& made) {
  StoreLittle(g_record + AT_MAGIC, JOURNAL_MAGIC);
  StoreLittle(g_record + AT_VERSION, JOURNAL_VERSION);
  StoreLittle(g_record + AT_FLAGS, flags);
  StoreTime(g_record + AT_TIME, made);
  std::memcpy(g_record + AT_HEADER, identity.flashHeader, JOURNAL_FLASH_HEADER_SIZE);
  StoreLittle(g_record + AT_GEOMETRY, identity.sectorSize);
  StoreLittle(g_record + AT_GEOMETRY + 4, identity.flashBase);
  StoreLittle(g_record + AT_GEOMETRY + 8, identity.flashSize);
  StoreLittle(g_record + AT_BLOCK_OFFSET, identity.blockOffset);
  StoreLittle(g_record + AT_BLOCK_SIZE, JOURNAL_BLOCK_SIZE);
  std::memcpy(g_record + AT_BLOCK, block, JOURNAL_BLOCK_SIZE);
  StoreLittle(g_record + AT_CHECKSUM, Crc32UpdateBlock(CRC_START, g_record, AT_CHECKSUM));
}

bool RecordHolds(std::uint32_t length) {
  return length == JOURNAL_FILE_SIZE && LoadLittle(g_record + AT_MAGIC) == JOURNAL_MAGIC &&
         LoadLittle(g_record + AT_VERSION) == JOURNAL_VERSION &&
         (LoadLittle(g_record + AT_FLAGS) & ~KNOWN_FLAGS) == 0 && g_record[AT_TIME + 7] == 0 &&
         LoadLittle(g_record + AT_BLOCK_SIZE) == JOURNAL_BLOCK_SIZE &&
         LoadLittle(g_record + AT_CHECKSUM) == Crc32UpdateBlock(CRC_START, g_record, AT_CHECKSUM);
}

void LoadRecord(JournalRecord* record) {
  JournalIdentity& identity = record->identity;
  std::memcpy(identity.flashHeader, g_record + AT_HEADER, JOURNAL_FLASH_HEADER_SIZE);
  identity.sectorSize = LoadLittle(g_record + AT_GEOMETRY);
  identity.flashBase = LoadLittle(g_record + AT_GEOMETRY + 4);
  identity.flashSize = LoadLittle(g_record + AT_GEOMETRY + 8);
  identity.blockOffset = LoadLittle(g_record + AT_BLOCK_OFFSET);
  record->flags = LoadLittle(g_record + AT_FLAGS);
  record->made = LoadTime(g_record + AT_TIME);
  record->block = g_record + AT_BLOCK;
}

bool Busy(std::uint32_t error) { return error == ERROR_SHARING_VIOLATION_CODE || error == ERROR_LOCK_VIOLATION_CODE; }

// The file's bytes into g_record. True when read (*length its size); false
// when it does not open or read, after waiting out another program's hold.
bool ReadRecordFile(const char* path, std::uint32_t* length, bool* tooLong) {
  *tooLong = false;
  for (std::uint32_t waited = 0;; waited += JOURNAL_BUSY_RETRY_MS) {
    if (Platform().readFile(path, g_record, sizeof g_record, length)) return true;
    const std::uint32_t error = Platform().lastError();
    if (error == ERROR_INSUFFICIENT_BUFFER_CODE) {
      *tooLong = true;
      return true;
    }
    if (!Busy(error) || waited >= JOURNAL_BUSY_WAIT_MS) return Fail(error);
    Platform().sleep(JOURNAL_BUSY_RETRY_MS);
  }
}

// The block's checksum names the file; another file's name is never taken,
// whatever it holds, nor one whose ".new" is there.
bool FreeName(const unsigned char* block, char (&name)[JOURNAL_NAME_CAPACITY]) {
  const auto crc = static_cast<unsigned>(Crc32UpdateBlock(CRC_START, block, JOURNAL_BLOCK_SIZE));
  for (std::uint32_t attempt = 1; attempt <= NAME_TRIES; ++attempt) {
    char pending[JOURNAL_NAME_CAPACITY];
    if (attempt == 1) {
      std::snprintf(name, sizeof name, "%s%08x%s", NAME_PREFIX, crc, NAME_SUFFIX);
      std::snprintf(pending, sizeof pending, "%s%08x%s", NAME_PREFIX, crc, PENDING_SUFFIX);
    } else {
      std::snprintf(name, sizeof name, "%s%08x-%u%s", NAME_PREFIX, crc, static_cast<unsigned>(attempt), NAME_SUFFIX);
      std::snprintf(pending, sizeof pending, "%s%08x-%u%s", NAME_PREFIX, crc, static_cast<unsigned>(attempt),
                    PENDING_SUFFIX);
    }
    if (!Listed(name) && !Listed(pending)) return true;
  }
  return Fail(ERROR_FILE_EXISTS_CODE);
}

void RemoveFolderIfEmpty() {
  // With anything in it, it stays (145).
  Platform().removeFolder(g_folder);
}

// A ".new" that does not hold was cut short before its rename: no one's
// copy. It goes, and leaves the listing.
void DropBrokenPending() {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < g_count; ++i) {
    JournalRecord record;
    const char* name = g_journals[i].text;
    const bool broken = IsPendingName(name) && ReadJournal(name, &record) < 0;
    char path[PATH_CAPACITY];
    if (broken && Joined(path, g_folder, name) && Platform().removeFile(path)) continue;
    if (kept != i) g_journals[kept] = g_journals[i];
    ++kept;
  }
  if (kept != g_count) RemoveFolderIfEmpty();
  g_count = kept;
}

}  // namespace

bool SameIdentity(const JournalIdentity& a, const JournalIdentity& b) {
  return std::memcmp(a.flashHeader, b.flashHeader, JOURNAL_FLASH_HEADER_SIZE) == 0 && a.sectorSize == b.sectorSize &&
         a.flashBase == b.flashBase && a.flashSize == b.flashSize && a.blockOffset == b.blockOffset;
}

int ListJournals() {
  g_count = 0;
  if (!FindFolder()) return 0;
  std::uint32_t length = 0;
  // Only a folder no one but an administrator can have changed is read.
  if (!Platform().checkPrivateFolder(g_folder) || !Platform().listFiles(g_folder, g_names, sizeof g_names, &length)) {
    const std::uint32_t error = Platform().lastError();
    // No folder: no copy was ever written here.
    if (error == ERROR_PATH_NOT_FOUND_CODE || error == ERROR_FILE_NOT_FOUND_CODE) return 1;
    g_error = error;
    return 0;
  }
  if (!CollectJournals(length)) return 0;
  DropBrokenPending();
  return 1;
}

std::uint32_t JournalCount() { return g_count; }

const char* JournalName(std::uint32_t index) { return index < g_count ? g_journals[index].text : ""; }

int ReadJournal(const char* name, JournalRecord* record) {
  char path[PATH_CAPACITY];
  if (!Joined(path, g_folder, name)) return 0;
  std::uint32_t length = 0;
  bool tooLong = false;
  if (!ReadRecordFile(path, &length, &tooLong)) return 0;
  // Longer than any copy: it reads, and it is not one.
  if (tooLong || !RecordHolds(length)) return -1;
  LoadRecord(record);
  return 1;
}

int WriteJournal(const JournalIdentity& identity, const unsigned char* block, std::uint32_t flags,
                 const CalendarTime* made, char (&name)[JOURNAL_NAME_CAPACITY]) {
  char path[PATH_CAPACITY];
  if (!FreeName(block, name) || !Joined(path, g_folder, name)) return 0;
  CalendarTime now{};
  if (made == nullptr && !Platform().localTime(&now)) now = CalendarTime{};
  if (!Platform().createPrivateFolder(g_folder)) return Failed();
  StoreRecord(identity, block, flags, made != nullptr ? *made : now);
  if (!Platform().writeFileDurably(path, g_record, JOURNAL_FILE_SIZE)) {
    Failed();
    RemoveFolderIfEmpty();
    return 0;
  }
  AddToListing(name, std::strlen(name));
  return 1;
}

int RemoveJournal(const char* name) {
  char path[PATH_CAPACITY];
  if (!Joined(path, g_folder, name)) return 0;
  if (!Platform().removeFile(path)) return Failed();
  RemoveFolderIfEmpty();
  return 1;
}

const char* JournalFolder() { return g_folder; }

std::uint32_t JournalError() { return g_error; }

void BlockJournalResetForTests() {
  g_folder[0] = '\0';
  g_count = 0;
  g_error = 0;
}
