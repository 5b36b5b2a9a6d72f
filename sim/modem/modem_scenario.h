// What a simulated modem is like when it powers up: its flash chip and the
// contents the old firmware left there, its chip registers, the flashing agent
// (left running or not, and how it fails) and its device timings.
#pragma once

#include <cstdint>

namespace sim {

struct ModemScenario {
  // ---- the SPI NOR chip ----------------------------------------------------
  std::uint32_t flashSize = 0x1000000;  // a power of two (16 MiB default)
  std::uint32_t eraseSize = 0x10000;    // the chip's own sector erase unit, a power of two
  std::uint64_t priorSeed = 1;          // prior contents: pseudo-random from this seed; 0: all 0xFF
  // The model this modem is one of: the flash header's words that the
  // program does not interpret come from it, so that every modem of one
  // model has a byte-identical header, as real ones do (the header is the
  // firmware's, not the modem's). Only the prior contents (the preserved
  // block among them) tell two modems of one model apart.
  std::uint64_t modelSeed = 0x4C54;
  // The old firmware in the image area: its image header (magic, length) at
  // flash offset 0xC50000 and that many pseudo-random bytes behind it, the
  // same for every modem of the model; 0: none (the prior contents there).
  std::uint32_t oldImageLength = 0x1D4C38;
  // An update of this modem cut short on another computer between an erase
  // and its programming: this many bytes from this flash offset read erased
  // at power-up, over the prior contents and the old firmware; 0: none.
  std::uint32_t erasedOffset = 0;
  std::uint32_t erasedLength = 0;
  bool flashProtected = true;           // status BP bits set at power-up (they are non-volatile)

  // ---- flash header at flash offset 0xFF0000 (modulo flashSize), words big-endian
  bool writeHeader = true;
  std::uint32_t headerMagic = 0xBECEF1A5;
  std::uint32_t headerVersion = 0x10002;       // the version; stored with its 16-bit halves exchanged
  bool geometryTag = true;                     // word 64 = 0xCAFEBABE (0 without the tag)
  std::uint32_t headerSectorSize = 0;          // word 68; 0: eraseSize
  std::uint32_t flashParam = 0x00C0FFEE;       // word 72; the agent expects it in MB_FLASH_PARAM
  std::uint32_t headerFlashBase = 0xBC000000;  // word 80
  std::uint32_t headerFlashSize = 0;           // word 84; 0: flashSize

  // ---- trailer words at flash offsets 0xFFFFE0 / 0xFFFFE4 / 0xFFFFEC (modulo flashSize)
  bool trailerMark = false;             // 0xFACEBEAD at 0xFFFFE0 (never there without it)
  std::uint32_t trailerSectorSize = 0;  // at 0xFFFFE4 under the mark; 0: eraseSize
  bool writeCapacity = false;
  std::uint32_t trailerCapacity = 0;    // at 0xFFFFEC

  // ---- faulty cells ----------------------------------------------------------
  // A weak flash cell: this bit reads inverted through the flash views.
  bool weakCell = false;
  std::uint32_t weakCellOffset = 0;  // flash offset (modulo flashSize)
  unsigned weakCellBit = 0;          // 0-7
  // A RAM cell in the agent's load area with one bit stuck.
  bool stuckAgentBit = false;
  std::uint32_t stuckAgentOffset = 0;  // from 0xBFC00000
  unsigned stuckAgentBitIndex = 0;     // 0-7
  bool stuckAgentBitHigh = true;       // stuck at 1 (else at 0)

  // ---- chip registers at power-up ------------------------------------------
  std::uint32_t bootStrap = 0;             // BOOT_STRAP (bits 5-6 decide the sense of boot bit 30)
  std::uint32_t bootControl = 0x00000106;  // BOOT_CONTROL but bit 30, which starts in the run state
  std::uint32_t chipControl820 = 0x0000F123;
  std::uint32_t chipControl030 = 0x00000000;
  std::uint32_t flashWindowControl = 0x00003061;

  // ---- the flashing agent ----------------------------------------------------
  bool agentPresent = false;  // left running and marked by an earlier run
  enum class AgentFault { None, NeverReady, Hang, Crash };
  AgentFault agentFault = AgentFault::None;
  std::uint32_t faultAtCommand = 1;      // 1-based program command the Hang/Crash hits
  std::uint32_t crashProgramsBytes = 0;  // bytes of that command programmed before the crash
  std::uint32_t unplugAtCommand = 0;     // nonzero: every request fails once this command is posted

  // ---- device timings, virtual milliseconds ---------------------------------
  std::uint32_t eraseBusyMs = 400;      // busy bit after a sector erase
  std::uint32_t programMsPer64K = 700;  // agent programming time, scaled by length (at least 1 ms)
  std::uint32_t agentStartMs = 300;     // from the boot bit's release to the ready value
};

}  // namespace sim
