// The journal of the preserved block: a copy, on the host, of the flash block
// that a large first sector takes with it when it is erased. It is written
// durably before that erase and removed once the block is back in the flash,
// so that an update cut short in between (a power cut, a crash, an unplugged
// modem) leaves the block's only copy on the disk instead of in memory.
//
// Journals live in a folder of the program's own in the data folder of every
// user, which only administrators can change, one file each, named after the
// checksum of the block they hold, so that journals of several modems can
// wait side by side and none is ever overwritten by another. A journal records the modem it came from (the
// flash header as read and the geometry), where the block lies, the block,
// and a checksum over all of it.
//
// Nothing here logs: results and the platform's error code (JournalError)
// tell the caller, which decides what a failure means for the update.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t JOURNAL_BLOCK_SIZE = 0x10000;
inline constexpr std::uint32_t JOURNAL_FLASH_HEADER_SIZE = 96;
inline constexpr char JOURNAL_FOLDER_NAME[] = "LumoTarvelUpdate";
// The bytes of a journal file: magic, version, flash header, geometry, block
// offset and size, the block, the checksum.
inline constexpr std::uint32_t JOURNAL_FILE_SIZE = 4 + 4 + JOURNAL_FLASH_HEADER_SIZE + 12 + 4 + 4 + JOURNAL_BLOCK_SIZE + 4;
// Room for a journal's name and its terminating zero.
inline constexpr std::uint32_t JOURNAL_NAME_CAPACITY = 32;
// More journal files than this in the folder count as a failed listing.
inline constexpr std::uint32_t JOURNAL_LIST_MAX = 256;

// What a journal says of the modem it was made on and of its block's place.
struct JournalIdentity {
  unsigned char flashHeader[JOURNAL_FLASH_HEADER_SIZE];  // as read from the modem
  std::uint32_t sectorSize;
  std::uint32_t flashBase;
  std::uint32_t flashSize;
  std::uint32_t blockOffset;  // flash offset of the block
};

bool SameIdentity(const JournalIdentity& a, const JournalIdentity& b);

// Looks for journals: asks for the local data folder and lists the journal
// files in the program's folder there, in name order. 1 when listed (none at
// all when the folder is not there yet); 0 when the folder is not known or
// cannot be listed.
int ListJournals();
std::uint32_t JournalCount();
// The name of journal index (below JournalCount), valid until the next listing.
const char* JournalName(std::uint32_t index);

// Reads the named journal of the listing. 1 when its record holds (magic,
// version, size and checksum): *identity filled and *block pointing at its
// JOURNAL_BLOCK_SIZE bytes, valid until the next read. 0 when the file does
// not read (JournalError tells why); -1 when it reads but does not hold.
int ReadJournal(const char* name, JournalIdentity* identity, const unsigned char** block);

// Writes a journal of block (JOURNAL_BLOCK_SIZE bytes) made on identity,
// creating the program's folder first if need be, under a name that the
// listing does not hold. Returns when the file is on the disk. 1 with its name
// in name; 0 when the folder or the file could not be written (no journal then,
// and nothing half-written under a journal's name).
int WriteJournal(const JournalIdentity& identity, const unsigned char* block, char (&name)[JOURNAL_NAME_CAPACITY]);

// Removes the named journal of the listing, and the program's folder with it
// when that was the last thing in it. 1 removed; 0 not.
int RemoveJournal(const char* name);

// The platform's error code of the last call here that failed.
std::uint32_t JournalError();

// Tests only: forget the listing and the folder.
void BlockJournalResetForTests();
