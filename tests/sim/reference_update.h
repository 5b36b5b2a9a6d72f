// The program's documented update sequence, written out over the driver
// channel for the modem's tests: geometry from the flash header, chip
// preparation, agent download, sector-by-sector programming through the
// mailbox, and the read-back checksum. A deviation changes one step the way a
// faulty program would, so a test can show that the modem turns it into a
// failed update. Waits are bounded, so a hung modem ends the run.
#pragma once

#include <cstdint>
#include <vector>

enum class Deviation {
  None,
  NoUnprotect,                  // the write enable and write status left out
  NoErase,                      // sectors programmed without their erase
  NoWriteEnableBeforeErase,     // erase sent without the write enable before it
  FourKilobyteEraseOpcode,      // 0x20 sent in place of the sector erase 0xD8
  ChipControl820Kept,           // CHIP_CONTROL_820 not written back with bits 12-15 cleared
  ChipControl030FromFirstRead,  // CHIP_CONTROL_030 from the value read before the clear
  NoFlashParam,                 // MB_FLASH_PARAM never written
  GoBeforeParameters,           // MB_GO written first, the parameters after it
  StagingAfterGo,               // the sector staged after the command was posted
  TargetAsOffset,               // MB_TARGET given the flash offset, not FlashBase + offset
  NoClearBeforeVerify,          // the verifier reads without clearing window bits 12-13
  SectorSizeWithoutTag,         // header word 68 used although the geometry tag is missing
  BootBitLeftHeld,              // bit 30 of BOOT_CONTROL not changed back after the download
};

struct ReferenceResult {
  int geometry = -1;              // 0 settled, -1 wrong magic
  std::uint32_t magic = 0;
  std::uint32_t sectorSize = 0, flashBase = 0, flashSize = 0;
  bool agentPresent = false;      // the presence test found an agent
  bool agentLoaded = false;       // present, or downloaded and verified
  std::uint32_t mismatchOffset = 0;  // first agent byte that read back wrong
  std::uint32_t sectorsPosted = 0;
  std::uint32_t sectorsCompleted = 0;  // MB_DONE and MB_STATUS 2
  bool crashSeen = false;
  bool timedOut = false;
  std::uint32_t expectedCrc = 0, flashCrc = 0;
  bool Verified() const {
    return geometry == 0 && agentLoaded && sectorsPosted != 0 && expectedCrc == flashCrc;
  }
};

// Runs the sequence on an open device with chip access begun.
ReferenceResult RunReferenceUpdate(const std::vector<std::uint8_t>& image,
                                   const std::vector<std::uint8_t>& agent,
                                   Deviation deviation = Deviation::None);
