// The simulated modem behind the driver: chip registers, the SPI controller
// and its NOR flash, the flash views, the agent's load area, staging RAM, the
// mailbox and the flashing agent, all in the world's address space and timed
// by the world's clock.
//
// How strict it is, beyond the flash chip's own rules (spi_flash.h):
// - The SPI controller ignores every command until the chip is prepared the
//   way the program prepares it: CHIP_CONTROL_820 bits 12-15 clear,
//   CHIP_CONTROL_030 bits 12-15 reading 0111 with its low 12 bits equal to
//   CHIP_CONTROL_820's, and FLASH_WINDOW_CONTROL bits 0-11 reading 0x061.
// - SPI_STATUS holds what the last read-status command latched; it does not
//   follow the chip by itself. SPI_STATUS, BOOT_STRAP, AGENT_READY and
//   CRASH_CODE are read-only (a write fails like a bus error).
// - The write-status byte is bits 16-23 of the command word, the byte clocked
//   out right after the opcode.
// - Flash reads through either view deliver stale data while bits 12-13 of
//   FLASH_WINDOW_CONTROL are set (flash_window.h).
// - The agent starts only when bit 30 of BOOT_CONTROL goes from its hold state
//   back to its run state, the other bits of BOOT_CONTROL hold their power-up
//   value, and the load area holds the agent. Entering the hold state stops a
//   running agent (CRASH_CODE 0 again).
// - The agent refuses a command with a wrong tag or code (MB_STATUS 3), a wrong
//   MB_FLASH_PARAM (4), a block-protected flash (5, nothing programmed), a
//   source outside staging RAM or a target outside 0xBC000000..0xBCFFFFFF (6);
//   it sets MB_DONE in every case.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "address_space.h"
#include "modem/device_map.h"
#include "modem/flash_window.h"
#include "modem/flashing_agent.h"
#include "modem/modem_memory.h"
#include "modem/modem_scenario.h"
#include "modem/spi_flash.h"

namespace sim {

class Simulator;

// Power-up contents of the flash for a scenario: the seeded prior contents,
// the flash header and the trailer words.
std::vector<std::uint8_t> BuildFlashContents(const ModemScenario& scenario);

class Modem {
 public:
  // Maps itself into world.space, hooks world.driver and world.clock.
  Modem(Simulator& world, const ModemScenario& scenario);
  ~Modem();
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  const std::vector<std::uint8_t>& Flash() const { return flash_.Bytes(); }  // offset 0 .. flashSize-1
  std::vector<std::uint8_t>& MutableFlash() { return flash_.Bytes(); }
  const ModemScenario& Scenario() const { return scenario_; }

  // Observations for tests.
  bool FlashProtected() const { return flash_.Protected(); }
  bool FlashBusy() const;
  std::uint8_t FlashStatus() const;  // the chip's status register now
  std::uint32_t BootControl() const { return bootControl_; }
  bool ChipPrepared() const;
  bool WindowHolding() const { return window_.Holding(); }
  bool AgentRunning() const;
  bool AgentReady() const { return agent_.ReadyWord() == device::AGENT_READY_VALUE; }
  bool AgentCrashed() const { return agent_.CurrentState() == FlashingAgent::State::Crashed; }
  FlashingAgent::State AgentState() const { return agent_.CurrentState(); }
  std::uint32_t Commands() const { return agent_.Commands(); }  // program commands taken
  std::uint32_t PostedCommands() const { return posted_; }    // writes of 1 to MB_GO
  bool Unplugged() const { return unplugged_; }
  const std::vector<std::uint32_t>& ErasedSectors() const { return flash_.ErasedSectors(); }
  std::vector<std::uint8_t> InitialFlash() const { return BuildFlashContents(scenario_); }
  // The flash array's change count (SpiFlash::Changes).
  std::uint64_t FlashChanges() const { return flash_.Changes(); }
  // True while an erase or the agent's programming is still running.
  bool WorkInFlight() const;

  // The modem is pulled out now: an erase or a programming still running
  // stops part-way (spi_flash.h, flashing_agent.h), the agent is gone, and
  // nothing on the modem changes any more. The driver's side of it (requests
  // failing with 1167) is the fault plan's; sim/replug.h plugs it in again.
  void CutPower();

  // Carries out the device events due by the clock's time. The driver front
  // and the clock call it; a host that drives the model otherwise may too.
  void CatchUp();

 private:
  void Map(std::uint32_t base, std::uint32_t size, std::shared_ptr<Region> region, const char* name);
  void MapRegister(std::uint32_t address, RegisterHooks hooks, const char* name);
  void MapRegisters();
  void SpiCommand(std::uint32_t word);
  void WriteBootControl(std::uint32_t value);
  bool HoldState(std::uint32_t value) const;
  void OnGoWritten();

  Simulator& world_;
  ModemScenario scenario_;
  SpiFlash flash_;
  FlashWindow window_;
  std::shared_ptr<FaultyRam> loadArea_;
  std::shared_ptr<RamRegion> staging_;
  std::shared_ptr<MailboxRam> mailbox_;
  FlashingAgent agent_;

  std::uint32_t chipControl820_;
  std::uint32_t chipControl030_;
  std::uint32_t spiLastCommand_ = 0;
  std::uint32_t spiStatus_ = 0;
  std::uint32_t bootControl_;
  bool bootHeld_ = false;
  std::uint32_t posted_ = 0;
  bool unplugged_ = false;
  std::uint64_t request_ = 0;
  std::size_t clockListener_ = 0;
  std::vector<std::uint32_t> mapped_;
};

}  // namespace sim
