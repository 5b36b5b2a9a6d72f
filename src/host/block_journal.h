// The copies of the preserved block on the host: a copy of the flash block
// that a large first sector takes with it when it is erased, written durably
// before that erase, so that an update cut short before the block is back in
// the flash (a power cut, a crash, an unplugged modem) leaves its only copy
// on the disk instead of in memory.
//
// Copies live in a folder of the program's own in the data folder of every
// user (FOLDERID_ProgramData), which only administrators can change, one file
// each, named after the checksum of the block they hold, so that copies of
// several modems can wait side by side and none is ever overwritten by
// another. A file records the modem it came from (the flash header as read
// and the geometry: the model, not the modem), where the block lies, when it
// was made, whether it was ever put into a modem on the user's word alone
// (used), the block, and a checksum over all of it.
//
// Files are only ever created whole or removed: the durable write flushes
// "<name>.new" and renames it, and marking a copy used writes a fresh file.
// So a ".new" file that holds is a copy whose rename a crash lost, and one
// that does not hold was never anyone's copy (nothing is erased before its
// write returned): the listing removes it.
//
// Nothing here logs: results and the platform's error code (JournalError)
// tell the caller, which decides what a failure means for the update.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline constexpr std::uint32_t JOURNAL_BLOCK_SIZE = 0x10000;
inline constexpr std::uint32_t JOURNAL_FLASH_HEADER_SIZE = 96;
inline constexpr char JOURNAL_FOLDER_NAME[] = "LumoTarvelUpdate";
// The bytes of a file: magic, version, flags, the time it was made, flash
// header, geometry, block offset and size, the block, the checksum.
inline constexpr std::uint32_t JOURNAL_FILE_SIZE =
    4 + 4 + 4 + 8 + JOURNAL_FLASH_HEADER_SIZE + 12 + 4 + 4 + JOURNAL_BLOCK_SIZE + 4;
// Room for a file's name and its terminating zero; a longer name in the
// folder is not one of the program's files.
inline constexpr std::uint32_t JOURNAL_NAME_CAPACITY = 32;
// More files of the program's than this in the folder count as a failed listing.
inline constexpr std::uint32_t JOURNAL_LIST_MAX = 256;
// Flags: the copy was put into a modem on the user's word, without the
// flash proving that it is that modem's.
inline constexpr std::uint32_t JOURNAL_USED = 1;
// A file another program holds is read again for this long before it counts
// as unreadable: a virus scanner lets go of a new file within moments.
inline constexpr std::uint32_t JOURNAL_BUSY_RETRY_MS = 100;
inline constexpr std::uint32_t JOURNAL_BUSY_WAIT_MS = 2000;

// What a copy says of the modem it was made on and of its block's place.
struct JournalIdentity {
  unsigned char flashHeader[JOURNAL_FLASH_HEADER_SIZE];  // as read from the modem
  std::uint32_t sectorSize;
  std::uint32_t flashBase;
  std::uint32_t flashSize;
  std::uint32_t blockOffset;  // flash offset of the block
};

bool SameIdentity(const JournalIdentity& a, const JournalIdentity& b);

// One file's record, as read.
struct JournalRecord {
  JournalIdentity identity;
  std::uint32_t flags;
  CalendarTime made;           // all zero when the computer's clock did not tell
  const unsigned char* block;  // JOURNAL_BLOCK_SIZE bytes, valid until the next read
};

// Looks for copies: finds the program's folder, tests that only
// administrators can have changed it, and lists the program's files in it,
// in name order ("block-*.journal", and "block-*.journal.new", of which
// those that do not hold are removed here). 1 when listed (none at all when
// the folder is not there); 0 when the folder is not known, is not the
// administrators' own (JournalError ERROR_REPARSE_POINT_CODE or
// ERROR_NOT_ADMINISTRATORS_CODE, or 267 when a file has its name), or cannot
// be listed.
int ListJournals();
std::uint32_t JournalCount();
// The name of file index (below JournalCount), as listed; valid until the
// next listing. Files written since the listing are added at the end.
const char* JournalName(std::uint32_t index);

// Reads the named file of the program's folder. A file another program holds
// (32, 33) is read again every JOURNAL_BUSY_RETRY_MS for JOURNAL_BUSY_WAIT_MS.
// 1 when its record holds (magic, version, flags, size and checksum): *record
// filled. 0 when the file does not read (JournalError tells why); -1 when it
// reads but does not hold.
int ReadJournal(const char* name, JournalRecord* record);

// Writes a copy of block (JOURNAL_BLOCK_SIZE bytes) made on identity, with
// flags, made at *made (null: now, by the computer's clock), creating the
// program's folder first if need be, under a name that neither the listing
// nor a ".new" of the listing holds. Returns when the file is on the disk. 1
// with its name in name; 0 when the folder or the file could not be written
// (no copy then, nothing half-written under a copy's name, and no empty
// folder left that this call made).
int WriteJournal(const JournalIdentity& identity, const unsigned char* block, std::uint32_t flags,
                 const CalendarTime* made, char (&name)[JOURNAL_NAME_CAPACITY]);

// Removes the named file, and the program's folder with it when that was the
// last thing in it. 1 removed; 0 not.
int RemoveJournal(const char* name);

// The program's folder (UTF-8), once ListJournals has found it; "" before.
const char* JournalFolder();

// The platform's error code of the last call here that failed.
std::uint32_t JournalError();

// Tests only: forget the listing and the folder.
void BlockJournalResetForTests();
