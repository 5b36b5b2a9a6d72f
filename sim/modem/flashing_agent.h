// The flashing agent as it runs on the modem's processor: it starts when the
// processor is let out of reset with the agent's bytes at its load address,
// reports ready, and answers the mailbox: it takes a command when it is idle
// and MB_GO reads 1 (acting on the mailbox as it stands at that moment),
// clears MB_GO, programs flash from staging RAM, then sets MB_STATUS and
// MB_DONE and clears MB_COMMAND for the next command.
#pragma once

#include <cstdint>
#include <vector>

#include "address_space.h"
#include "modem/flash_window.h"
#include "modem/modem_scenario.h"
#include "modem/spi_flash.h"

namespace sim {

// True when length bytes are the stand-in flashing agent: its opening branch,
// its marker text, and in its last four bytes the big-endian CRC-32 of the
// bytes before them.
bool IsFlashingAgent(const std::uint8_t* bytes, std::uint32_t length);

// The common CRC-32 (initial and final complement) of length bytes.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t length);

// What the agent reaches on the chip.
struct AgentPorts {
  Region& loadArea;   // read as the processor fetches it (faulty cells included)
  RamRegion& staging;
  RamRegion& mailbox;
  SpiFlash& flash;
  FlashWindow& window;
};

class FlashingAgent {
 public:
  enum class State { Off, Starting, Idle, Working, Hung, Crashed };

  FlashingAgent(const ModemScenario& scenario, AgentPorts ports);

  // Power-up with the agent left running by an earlier run.
  void StartPresent();
  // The processor is held in reset: whatever ran stops.
  void Hold();
  // The power goes at time now: the agent is gone, and a sector it was still
  // programming keeps only the pages it had reached, the first half of the
  // command's bytes (pages are programmed in order).
  void CutPower(std::uint64_t nowMs);
  // The processor is let go: the agent starts when its bytes are in place.
  void Release(std::uint64_t nowMs);
  // MB_GO was written.
  void OnGo(std::uint64_t nowMs);
  // Carries out what falls due up to now, in order of time.
  void CatchUp(std::uint64_t nowMs);

  State CurrentState() const { return state_; }
  std::uint32_t ReadyWord() const;
  std::uint32_t CrashWord() const;
  std::uint32_t Commands() const { return commands_; }

 private:
  struct Command {
    bool program = false;         // false: rejected with status
    std::uint32_t status = 0;     // the status of a rejected command
    std::uint32_t offset = 0;     // flash offset
    std::vector<std::uint8_t> data;
    bool crash = false;
    std::uint64_t endMs = 0;      // completion, or the crash
  };

  void TryTake(std::uint64_t nowMs);
  void Take(std::uint64_t nowMs);
  void Finish();
  void Crash();
  std::uint32_t ProgramMs(std::uint32_t length) const;
  std::uint32_t Word(std::uint32_t offset) const;
  void SetWord(std::uint32_t offset, std::uint32_t value);

  const ModemScenario& scenario_;
  AgentPorts ports_;
  State state_ = State::Off;
  std::uint64_t readyAtMs_ = 0;
  std::uint32_t commands_ = 0;
  Command command_;
};

}  // namespace sim
