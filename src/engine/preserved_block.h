// The 64 KiB block just below the image (the modem's own data, not the
// firmware's), which a sector larger than it takes with it: read twice, kept
// in a copy on the host from before the first sector's erase until a
// read-back finds it in the flash again, and put back from the copy an
// interrupted update left.
//
// The flash header proves the model, not the modem: every modem of one model
// has the same. So a copy is put back without asking only when the flash
// itself shows that it is this modem's: whatever an erase cut short, or a
// programming towards the copy cut short, leaves has every 0 bit of the flash
// a 0 bit of the copy, and enough such bits (128 bits of evidence: an
// unrelated block passes with a chance of about 2^-128) tell it from
// another block. A block that reads erased proves nothing; then the user is
// asked, told when the copy was made, and a copy put in on the user's word is
// marked used: it may be another modem's, so it is never removed again.
// Without a copy, a flash that shows an interrupted update is not erased
// unless the user says so, after being told what happened and what to do,
// and the log says before the verdict that the data's former content is lost.
#pragma once

// Before the first sector, in the large-sector case: leaves the block the
// first sector will hold in WorkBuffer's first PRESERVED_BLOCK_SIZE bytes, and
// a copy of it on the disk: the block as read from the flash (copied now), or
// an interrupted update's copy. 1 when the first sector may be erased; 0 when
// it must not be (logged): the block did not read, the copies could not be
// looked through, the copy could not be written, or the user did not agree to
// go on without the modem's data.
int SecurePreservedBlock();

// After the first sector, whose program command succeeded or not
// (programmed). Reads the block back, and once more before judging a
// mismatch, and compares it with the bytes the sector held; once they agree
// this run's copy goes, and a restored copy too unless it was put in on the
// user's word. A copy this run wrote for a sector that was never erased goes
// too. 1 when the block is confirmed, or when the program command failed (the
// copy then stays unless nothing was erased; the failure is already logged);
// 0 when the sector was programmed and the block does not read back as held
// (logged; the copy stays).
int SettlePreservedBlock(bool programmed);

// Whether this run goes on without the modem's data on the user's word: once
// the first sector is erased their former content is lost, and the log must
// say so before the verdict.
bool PreservedBlockGivenUp();

// A new run: nothing secured, nothing given up.
void ForgetPreservedBlock();
