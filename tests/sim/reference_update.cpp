/*
 * Performs a complete firmware update over the driver channel, with one step that can be done
 * differently on request. It reads the flash header for the geometry, prepares the chip, loads the
 * agent, programs the image sector by sector and reads it back for a checksum. The steps share one
 * result, which carries the geometry to the later steps and collects what happened, so their order
 * matters. A bad header or a failed agent load ends the run, whereas a failed sector does not: it
 * shows as fewer sectors completed than posted.
 */
#include "reference_update.h"

#include <algorithm>
#include <cstring>

#include "device/driver_channel.h"
#include "host/checksum.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t SPI_COMMAND = 0xAF003040;
constexpr std::uint32_t SPI_STATUS = 0xAF003048;
constexpr std::uint32_t WINDOW_CONTROL = 0xAF003050;
constexpr std::uint32_t CONTROL_820 = 0xAF000820;
constexpr std::uint32_t CONTROL_030 = 0xAF000030;
constexpr std::uint32_t BOOT_CONTROL = 0x0F00000C;
constexpr std::uint32_t BOOT_STRAP = 0x0F000C00;
constexpr std::uint32_t AGENT_READY = 0xAF00A00C;
constexpr std::uint32_t CRASH_CODE = 0xAF00A104;
constexpr std::uint32_t MB_GO = 0xBFF00000, MB_COMMAND = 0xBFF00004, MB_DONE = 0xBFF00008,
                        MB_SLOT_10 = 0xBFF00010, MB_STATUS = 0xBFF00014, MB_SOURCE = 0xBFF00034,
                        MB_LENGTH = 0xBFF00038, MB_TARGET = 0xBFF0003C, MB_WAIT_TAG = 0xBFF00044,
                        MB_FLASH_PARAM = 0xBFF00048, MB_MARK_1 = 0xBFF0004C,
                        MB_MARK_2 = 0xBFF00050, MB_COMMAND_TAG = 0xBFF00080;
constexpr std::uint32_t AGENT_MARK = 0xBEADFACE;
constexpr std::uint32_t CRASH_VALUE = 0x1F0DEAD0;
constexpr std::uint32_t STAGING = 0xBF000000;
// Counts passes and not time: 600 passes of 100 ms are one minute, but the 1000 ms passes in
// WaitDone make ten.
constexpr int WAIT_LIMIT = 600;

class Reference {
 public:
  explicit Reference(Deviation deviation) : deviation_(deviation) {}

  ReferenceResult Run(const std::vector<std::uint8_t>& image,
                      const std::vector<std::uint8_t>& agent) {
    result_.geometry = Geometry();
    // Leaves before the chip is prepared, so a flash with an unknown header is neither unprotected
    // nor erased.
    if (result_.geometry != 0) return result_;
    PrepareChip();
    if (!LoadAgent(agent)) return result_;
    WriteImage(image);
    Verify(image);
    return result_;
  }

 private:
  bool Is(Deviation d) const { return deviation_ == d; }
  static void Pause(std::uint32_t ms) { Platform().sleep(ms); }

  static void PrepareFlashRead() {
    WriteRegister(WINDOW_CONTROL, ReadRegister(WINDOW_CONTROL) & 0xFFFFCFFF);
  }

  static void ReadFlash(std::uint8_t* buffer, std::uint32_t offset, std::uint32_t length) {
    for (std::uint32_t done = 0; done < length; done += 4096) {
      const std::uint32_t chunk = std::min<std::uint32_t>(4096, length - done);
      // A failed read leaves the rest of the buffer as the caller had it.
      if (ReadMemory(0x1C000000 + offset + done, buffer + done, chunk, true) == 0) return;
    }
  }

  int Geometry() {
    PrepareFlashRead();
    std::uint32_t header[24] = {};
    // Read with the swap off because the header is used as 32-bit words; ReadFlash turns it on to
    // get bytes in flash order.
    ReadMemory(0xBCFF0000, header, sizeof header, false);
    result_.magic = header[0];
    if (header[0] != 0xBECEF1A5) return -1;
    // Exchanges the two halves: a stored 0x00020001 becomes 0x00010002, the first version that
    // takes base and size from the header.
    const std::uint32_t version = header[1] << 16 | header[1] >> 16;
    std::uint32_t sector = header[17];
    if (header[16] != 0xCAFEBABE && !Is(Deviation::SectorSizeWithoutTag)) {
      // Without the tag in the header the sector size comes from a second tagged place in the
      // flash window, and failing that it is 64 KiB.
      sector = ReadRegister(0x1CFFFFE0) == 0xFACEBEAD ? ReadRegister(0x1CFFFFE4) : 0x10000;
    }
    std::uint32_t base = header[20], size = header[21];
    if (static_cast<std::int32_t>(version) < 0x10002) {
      const std::uint32_t capacity = ReadRegister(0x1CFFFFEC);
      // Accepts powers of two from 128 KiB to 4 MiB. 0x300000 fails, as 0x300000 & 0x2FFFFF is
      // 0x200000, and reaches the last branch, which keeps the header's base.
      if (capacity >= 0x20000 && capacity <= 0x400000 && (capacity & (capacity - 1)) == 0) {
        base = 0xBCC00000, size = capacity;
      } else if (capacity == 0x800000) {
        base = 0xBC800000, size = capacity;
      } else if (capacity == 0x1000000 || capacity == 0x2000000 || capacity == 0x4000000) {
        base = 0xBC000000, size = 0x1000000;
      } else {
        size = std::min<std::uint32_t>(capacity, 0x1000000);
      }
    }
    result_.sectorSize = sector, result_.flashBase = base, result_.flashSize = size;
    // The agent compares this mailbox word with its own value and refuses commands if they differ.
    if (!Is(Deviation::NoFlashParam)) WriteRegister(MB_FLASH_PARAM, header[18]);
    return 0;
  }

  void PrepareChip() {
    const std::uint32_t first = ReadRegister(CONTROL_820);
    if (!Is(Deviation::ChipControl820Kept)) WriteRegister(CONTROL_820, first & 0xFFFF0FFF);
    WriteRegister(WINDOW_CONTROL, 0x61);
    // The second read sees the register after bits 12 to 15 were cleared; the first value would
    // carry them into CONTROL_030.
    const std::uint32_t second =
        Is(Deviation::ChipControl030FromFirstRead) ? first : ReadRegister(CONTROL_820);
    WriteRegister(CONTROL_030, second | 0x7000);
    Pause(2);
    if (Is(Deviation::NoUnprotect)) return;
    WriteRegister(SPI_COMMAND, 0x06000000);
    Pause(2);
    WriteRegister(SPI_COMMAND, 0x01000000);
    Pause(2);
  }

  static void FlipBootBit(bool toHold) {
    const bool clearToHold = (ReadRegister(BOOT_STRAP) & 0x60) != 0;
    const std::uint32_t control = ReadRegister(BOOT_CONTROL);
    // Strap 0 and hold gives false != true, so the bit is set; strap 0x40 and hold gives true !=
    // true, so it is cleared. Letting go reverses both.
    const bool set = clearToHold != toHold;
    WriteRegister(BOOT_CONTROL, set ? control | 0x40000000 : control & 0xBFFFFFFF);
  }

  bool LoadAgent(const std::vector<std::uint8_t>& agent) {
    const std::uint32_t mark1 = ReadRegister(MB_MARK_1);
    const std::uint32_t mark2 = ReadRegister(MB_MARK_2);
    const std::uint32_t crash = ReadRegister(CRASH_CODE);
    // The marks alone are not enough: CRASH_CODE must also be nonzero, as it is zero when no agent
    // runs.
    if (crash != 0 && mark1 == AGENT_MARK && mark2 == mark1) {
      result_.agentPresent = result_.agentLoaded = true;
      return true;
    }
    FlipBootBit(true);
    const auto length = static_cast<std::uint32_t>(agent.size());
    if (WriteBlock(agent.data(), 0xBFC00000, length, 0) == 0) return false;
    std::uint8_t piece[4096];
    // Compares the agent with what was written before the processor is let go. At the first
    // difference it records the offset and returns with the processor still held.
    for (std::uint32_t offset = 0; offset < length; offset += 4096) {
      const std::uint32_t n = std::min<std::uint32_t>(4096, length - offset);
      if (ReadBlock(0xBFC00000 + offset, piece, n, true) == 0) return false;
      for (std::uint32_t i = 0; i < n; ++i) {
        if (piece[i] != agent[offset + i]) {
          result_.mismatchOffset = offset + i;
          return false;
        }
      }
    }
    WriteRegister(MB_MARK_1, AGENT_MARK);
    WriteRegister(MB_MARK_2, AGENT_MARK);
    if (!Is(Deviation::BootBitLeftHeld)) FlipBootBit(false);
    result_.agentLoaded = true;
    return true;
  }

  bool Crashed() {
    ReadRegister(CRASH_CODE);
    // Judges by the second of two reads. A crash also restarts chip access, so the steps that
    // follow begin with a new one.
    if (ReadRegister(CRASH_CODE) != CRASH_VALUE) return false;
    result_.crashSeen = true;
    EndChipAccess();
    BeginChipAccess();
    return true;
  }

  bool WaitIdle() {
    // Clears what the previous command left, so that WaitDone sees the answer to the new one.
    for (std::uint32_t word : {MB_COMMAND_TAG, MB_SLOT_10, MB_STATUS, MB_DONE}) WriteRegister(word, 0);
    if (ReadRegister(AGENT_READY) == 0x09249249) return true;
    for (int pass = 0; pass < WAIT_LIMIT; ++pass) {
      // Sampled before the pause, so a crash during those 100 ms still wins over a ready value.
      const std::uint32_t ready = ReadRegister(AGENT_READY);
      Pause(100);
      if (Crashed()) return false;
      if (ready == 0x09249249) return true;
    }
    result_.timedOut = true;
    return false;
  }

  bool WaitDone() {
    WriteRegister(MB_WAIT_TAG, 0xBECED05E);
    int passes = 0;
    while (ReadRegister(MB_DONE) == 0) {
      Pause(1000);
      if (Crashed()) return false;
      if (++passes == WAIT_LIMIT) break;
    }
    // Cleared after a timeout as well as after success; the pass count tells the two apart.
    WriteRegister(MB_DONE, 0);
    if (passes == WAIT_LIMIT) {
      result_.timedOut = true;
      return false;
    }
    for (int pass = 0; pass < WAIT_LIMIT; ++pass) {
      // Any status other than 2, a refusal included, is polled until the limit and ends as a
      // timeout.
      if (ReadRegister(MB_STATUS) == 2) return true;
      Pause(100);
      if (Crashed()) return false;
    }
    result_.timedOut = true;
    return false;
  }

  void Erase(std::uint32_t address) {
    if (!Is(Deviation::NoWriteEnableBeforeErase)) WriteRegister(SPI_COMMAND, 0x06000000);
    const std::uint32_t opcode = Is(Deviation::FourKilobyteEraseOpcode) ? 0x20000000 : 0xD8000000;
    // Keeps the low 24 bits, so 0xBCC50000 gives the offset 0xC50000.
    WriteRegister(SPI_COMMAND, opcode | (address & 0xFFFFFF));
    Pause(100);
    for (int poll = 0; poll < 300; ++poll) {
      // The status has to be requested anew for each poll. After 300 polls the function returns
      // without reporting anything.
      WriteRegister(SPI_COMMAND, 0x05000000);
      Pause(100);
      if ((ReadRegister(SPI_STATUS) & 1) == 0) return;
    }
  }

  void ProgramSector(const std::uint8_t* data, std::uint32_t address) {
    const std::uint32_t length = result_.sectorSize;
    if (!WaitIdle()) return;
    // Folds the address into the flash, whose size must be a power of two. With 4 MiB based at
    // 0xBCC00000, 0xC50000 becomes 0x50000 and the target is 0xBCC50000 again.
    const std::uint32_t offset = address & (result_.flashSize - 1);
    if (!Is(Deviation::NoErase)) Erase(result_.flashBase + offset);
    const auto stage = [&] {
      for (std::uint32_t k = 0; k < length; k += 4000)
        WriteBlock(data + k, STAGING + k, std::min<std::uint32_t>(4000, length - k), 0);
    };
    // The data must be in place before go, because the agent acts on the staging RAM as it stands
    // then.
    if (!Is(Deviation::StagingAfterGo)) stage();
    const std::uint32_t target = Is(Deviation::TargetAsOffset) ? offset : result_.flashBase + offset;
    if (Is(Deviation::GoBeforeParameters)) WriteRegister(MB_GO, 1);
    WriteRegister(MB_COMMAND_TAG, 0xD0D0BECE);
    WriteRegister(MB_SOURCE, STAGING);
    WriteRegister(MB_TARGET, target);
    WriteRegister(MB_LENGTH, length);
    WriteRegister(MB_COMMAND, 2);
    if (!Is(Deviation::GoBeforeParameters)) WriteRegister(MB_GO, 1);
    // Counted at the go, whatever becomes of the command.
    ++result_.sectorsPosted;
    if (Is(Deviation::StagingAfterGo)) stage();
    if (WaitDone()) ++result_.sectorsCompleted;
  }

  // Two little-endian words, so the header starts with the bytes ED AC DF BA, followed by the
  // image length.
  static std::vector<std::uint8_t> ImageHeader(std::uint32_t length) {
    std::vector<std::uint8_t> header(8);
    const std::uint32_t words[2] = {0xBADFACED, length};
    for (int w = 0; w < 2; ++w)
      for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(4 * w + i)] = static_cast<std::uint8_t>(words[w] >> (8 * i));
    return header;
  }

  void WriteImage(const std::vector<std::uint8_t>& image) {
    const std::uint32_t sector = result_.sectorSize;
    const auto length = static_cast<std::uint32_t>(image.size());
    std::vector<std::uint8_t> buffer(sector, 0xFF);
    std::uint32_t start = 0xC50000, headerAt = 0;
    // In larger sectors 0xC50000 is not a sector start. The 64 KiB before it share the sector and
    // would be lost in the erase, so they are read first and programmed back.
    if (sector > 0x10000) {
      PrepareFlashRead();
      ReadFlash(buffer.data(), 0xC40000, 0x10000);
      start = 0xC40000, headerAt = 0x10000;
    }
    const std::vector<std::uint8_t> header = ImageHeader(length);
    std::copy(header.begin(), header.end(), buffer.data() + headerAt);
    // With 64 KiB sectors the first one takes 65536 - 8 = 65528 image bytes. With 128 KiB it is
    // the same number, as half the sector goes to the kept data.
    std::uint32_t consumed = std::min(sector - headerAt - 8, length);
    std::copy_n(image.data(), consumed, buffer.data() + headerAt + 8);
    ProgramSector(buffer.data(), start);
    std::uint32_t next = start + sector;
    while (consumed < length) {
      const std::uint32_t piece = std::min(sector, length - consumed);
      // Leaves the part behind the last image byte at the erased value and not at data from the
      // sector before.
      std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xFF});
      std::copy_n(image.data() + consumed, piece, buffer.data());
      consumed += piece;
      // No sector may reach past 0xF00000; whatever is left of the image then stays unwritten.
      if (next + sector > 0xF00000) break;
      ProgramSector(buffer.data(), next);
      next += sector;
    }
  }

  void Verify(const std::vector<std::uint8_t>& image) {
    const std::uint32_t sector = result_.sectorSize;
    const auto length = static_cast<std::uint32_t>(image.size());
    const std::vector<std::uint8_t> header = ImageHeader(length);
    // Covers the image first and the header after it, the reverse of their order in flash.
    result_.expectedCrc = Crc32UpdateBlock(Crc32UpdateBlock(CRC_START, image.data(), length),
                                           header.data(), header.size());
    std::vector<std::uint8_t> buffer(sector);
    std::uint32_t crc = CRC_START, left = length + 8, held = 0, offset = 0xC50000;
    std::uint8_t hold[8] = {};
    // Reads one sector more than needed when length + 8 is an exact multiple: 65528 bytes with 64
    // KiB sectors give two passes, and the second adds nothing because left is already 0.
    for (std::uint32_t s = 0; s < (length + 8) / sector + 1; ++s, offset += sector) {
      if (!Is(Deviation::NoClearBeforeVerify)) PrepareFlashRead();
      ReadFlash(buffer.data(), offset, sector);
      for (std::uint32_t i = 0; i < sector && left > 0; ++i, --left) {
        if (held < 8) {
          // Holds back the eight header bytes, which come first in flash but belong at the end of
          // the checksum.
          hold[held++] = buffer[i];
        } else {
          crc = Crc32Update(crc, buffer[i]);
        }
      }
    }
    result_.flashCrc = Crc32UpdateBlock(crc, hold, sizeof hold);
  }

  Deviation deviation_;
  ReferenceResult result_;
};

}  // namespace

ReferenceResult RunReferenceUpdate(const std::vector<std::uint8_t>& image,
                                   const std::vector<std::uint8_t>& agent, Deviation deviation) {
  // A new object for each call, so no result carries over from an earlier run.
  return Reference(deviation).Run(image, agent);
}
