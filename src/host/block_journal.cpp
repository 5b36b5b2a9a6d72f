#include "host/block_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/byte_order.h"
#include "host/checksum.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t JOURNAL_MAGIC = 0x4A55544C;  // "LTUJ" in the file
constexpr std::uint32_t JOURNAL_VERSION = 1;

// Offsets in the file, all words little-endian.
constexpr std::uint32_t AT_MAGIC = 0;
constexpr std::uint32_t AT_VERSION = 4;
constexpr std::uint32_t AT_HEADER = 8;
constexpr std::uint32_t AT_GEOMETRY = AT_HEADER + JOURNAL_FLASH_HEADER_SIZE;  // sector size, base, size
constexpr std::uint32_t AT_BLOCK_OFFSET = AT_GEOMETRY + 12;
constexpr std::uint32_t AT_BLOCK_SIZE = AT_BLOCK_OFFSET + 4;
constexpr std::uint32_t AT_BLOCK = AT_BLOCK_SIZE + 4;
constexpr std::uint32_t AT_CHECKSUM = AT_BLOCK + JOURNAL_BLOCK_SIZE;
static_assert(AT_CHECKSUM + 4 == JOURNAL_FILE_SIZE);

// The folder's path and a journal's: the local data folder can be long and
// hold any character, which takes up to three bytes in UTF-8.
constexpr std::uint32_t PATH_CAPACITY = 1024;
constexpr std::uint32_t NAMES_CAPACITY = 16384;
constexpr char NAME_PREFIX[] = "block-";
constexpr char NAME_SUFFIX[] = ".journal";
// Names tried for a new journal: the block's checksum, then with -2 to -99.
constexpr std::uint32_t NAME_TRIES = 99;

constexpr std::uint32_t ERROR_FILE_EXISTS_CODE = 80;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER_CODE = 122;
constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE_CODE = 206;
constexpr std::uint32_t ERROR_MORE_DATA_CODE = 234;

char g_folder[PATH_CAPACITY];
char g_names[NAMES_CAPACITY];
const char* g_journals[JOURNAL_LIST_MAX];
std::uint32_t g_count = 0;
unsigned char g_record[JOURNAL_FILE_SIZE];
std::uint32_t g_error = 0;

bool Fail(std::uint32_t error) {
  g_error = error;
  return false;
}

// The platform's error of the call that just failed.
int Failed() {
  g_error = Platform().lastError();
  return 0;
}

bool Joined(char (&path)[PATH_CAPACITY], const char* folder, const char* name) {
  const int written = std::snprintf(path, sizeof path, "%s\\%s", folder, name);
  return (written > 0 && static_cast<std::uint32_t>(written) < sizeof path) || Fail(ERROR_FILENAME_EXCED_RANGE_CODE);
}

bool FindFolder() {
  char local[PATH_CAPACITY];
  const std::uint32_t length = Platform().programDataFolder(local, sizeof local);
  if (length == 0) {
    Failed();
    return false;
  }
  if (length >= sizeof local) return Fail(ERROR_FILENAME_EXCED_RANGE_CODE);
  return Joined(g_folder, local, JOURNAL_FOLDER_NAME);
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

// Windows compares names without regard to case, and so does this.
bool IsJournalName(const char* name) {
  const std::size_t length = std::strlen(name);
  const std::size_t prefix = sizeof NAME_PREFIX - 1, suffix = sizeof NAME_SUFFIX - 1;
  return length > prefix + suffix && EqualsIgnoringAsciiCase(name, NAME_PREFIX, prefix) &&
         EqualsIgnoringAsciiCase(name + length - suffix, NAME_SUFFIX, suffix);
}

bool Listed(const char* name) {
  const std::size_t length = std::strlen(name);
  for (std::uint32_t i = 0; i < g_count; ++i)
    if (std::strlen(g_journals[i]) == length && EqualsIgnoringAsciiCase(g_journals[i], name, length)) return true;
  return false;
}

bool CollectJournals(std::uint32_t length) {
  for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(std::strlen(g_names + at)) + 1) {
    if (!IsJournalName(g_names + at)) continue;
    if (g_count == JOURNAL_LIST_MAX) return Fail(ERROR_MORE_DATA_CODE);
    g_journals[g_count++] = g_names + at;
  }
  std::sort(g_journals, g_journals + g_count, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  return true;
}

void StoreRecord(const JournalIdentity& identity, const unsigned char* block) {
  StoreLittle(g_record + AT_MAGIC, JOURNAL_MAGIC);
  StoreLittle(g_record + AT_VERSION, JOURNAL_VERSION);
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
         LoadLittle(g_record + AT_BLOCK_SIZE) == JOURNAL_BLOCK_SIZE &&
         LoadLittle(g_record + AT_CHECKSUM) == Crc32UpdateBlock(CRC_START, g_record, AT_CHECKSUM);
}

// The block's checksum names the journal; another journal's name is never
// taken, whatever it holds.
bool FreeName(const unsigned char* block, char (&name)[JOURNAL_NAME_CAPACITY]) {
  const auto crc = static_cast<unsigned>(Crc32UpdateBlock(CRC_START, block, JOURNAL_BLOCK_SIZE));
  for (std::uint32_t attempt = 1; attempt <= NAME_TRIES; ++attempt) {
    if (attempt == 1) {
      std::snprintf(name, sizeof name, "%s%08x%s", NAME_PREFIX, crc, NAME_SUFFIX);
    } else {
      std::snprintf(name, sizeof name, "%s%08x-%u%s", NAME_PREFIX, crc, static_cast<unsigned>(attempt), NAME_SUFFIX);
    }
    if (!Listed(name)) return true;
  }
  return Fail(ERROR_FILE_EXISTS_CODE);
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
    // No folder yet: no journal was ever written here.
    if (error == ERROR_PATH_NOT_FOUND_CODE || error == ERROR_FILE_NOT_FOUND_CODE) return 1;
    g_error = error;
    return 0;
  }
  return CollectJournals(length) ? 1 : 0;
}

std::uint32_t JournalCount() { return g_count; }

const char* JournalName(std::uint32_t index) { return index < g_count ? g_journals[index] : ""; }

int ReadJournal(const char* name, JournalIdentity* identity, const unsigned char** block) {
  char path[PATH_CAPACITY];
  if (!Joined(path, g_folder, name)) return 0;
  std::uint32_t length = 0;
  if (!Platform().readFile(path, g_record, sizeof g_record, &length)) {
    // Longer than any journal: it reads, and it is not one.
    if (Platform().lastError() == ERROR_INSUFFICIENT_BUFFER_CODE) return -1;
    return Failed();
  }
  if (!RecordHolds(length)) return -1;
  std::memcpy(identity->flashHeader, g_record + AT_HEADER, JOURNAL_FLASH_HEADER_SIZE);
  identity->sectorSize = LoadLittle(g_record + AT_GEOMETRY);
  identity->flashBase = LoadLittle(g_record + AT_GEOMETRY + 4);
  identity->flashSize = LoadLittle(g_record + AT_GEOMETRY + 8);
  identity->blockOffset = LoadLittle(g_record + AT_BLOCK_OFFSET);
  *block = g_record + AT_BLOCK;
  return 1;
}

int WriteJournal(const JournalIdentity& identity, const unsigned char* block, char (&name)[JOURNAL_NAME_CAPACITY]) {
  char path[PATH_CAPACITY];
  if (!FreeName(block, name) || !Joined(path, g_folder, name)) return 0;
  if (!Platform().createPrivateFolder(g_folder)) return Failed();
  StoreRecord(identity, block);
  if (!Platform().writeFileDurably(path, g_record, JOURNAL_FILE_SIZE)) return Failed();
  return 1;
}

int RemoveJournal(const char* name) {
  char path[PATH_CAPACITY];
  if (!Joined(path, g_folder, name)) return 0;
  if (!Platform().removeFile(path)) return Failed();
  // The folder goes with its last journal; with others in it, it stays (145).
  Platform().removeFolder(g_folder);
  return 1;
}

std::uint32_t JournalError() { return g_error; }

void BlockJournalResetForTests() {
  g_folder[0] = '\0';
  g_count = 0;
  g_error = 0;
}
