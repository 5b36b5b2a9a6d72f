// The 64 KiB block just below the image, which a sector larger than it takes
// with it: read twice, kept in a journal on the host from before the first
// sector's erase until a read-back finds it in the flash again, and put back
// from the journal an interrupted update of the same modem left.
//
// A journal is put back only when the flash is in the state that only such an
// interruption leaves: the journal's record holds; it was made on a modem with
// this flash header and geometry; the block area differs from the journal's
// block, and every byte of it is either erased (0xFF) or the journal's own
// byte there (the sector was erased, or erased and partly programmed again,
// in whatever order the flash's pages went); and the image header is not at
// IMAGE_START_OFFSET, where it stands in the first sector right behind the
// block, so that a first sector programmed to its end, and a healthy modem
// with firmware there, never count as interrupted. Any other journal is not
// used: the log says which and why, and it stays on the disk, since it may
// be another modem's only copy of its block; one whose block this modem's
// flash holds unchanged is no longer needed and goes.
#pragma once

#include <cstdint>

// Before the first sector, in the large-sector case: leaves the block the
// first sector will hold in WorkBuffer's first PRESERVED_BLOCK_SIZE bytes,
// on the disk in a journal: the block as read from the flash (journalled
// now), or an interrupted update's journal's block. 1 when the first sector
// may be erased; 0 when it must not be (logged): the block did not read the
// same twice, the journals could not be looked through, more than one fits,
// or the journal could not be written.
int SecurePreservedBlock();

// After the first sector, whose program command succeeded or not
// (programmed). Reads the block back and compares it with the bytes the
// sector held; once they agree the journal goes. A journal this run wrote for
// a sector that was never erased goes too. 1 when the block is confirmed, or
// when the program command failed (the journal then stays unless nothing was
// erased; the failure is already logged); 0 when the sector was programmed
// and the block does not read back as held (logged; the journal stays).
int SettlePreservedBlock(bool programmed);
