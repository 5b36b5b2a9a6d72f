// A simulated modem behind the driver, reached the way the program reaches it:
// through the driver channel's requests, with sleeps on the virtual clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem/device_map.h"
#include "modem/modem.h"
#include "support/sim_fixture.h"

// Bytes that the modem takes for its flashing agent: the opening branch, the
// marker, filler from seed and the checksum at the end.
std::vector<std::uint8_t> MakeAgentBytes(std::uint32_t seed = 7);
// A firmware image stand-in of the given length.
std::vector<std::uint8_t> MakeImageBytes(std::uint32_t length, std::uint32_t seed = 11);

// A test name made of the letters and digits of text (parameterised cases).
std::string CaseName(const std::string& text);

// The helpers are public so that parameterised cases can drive them.
class ModemFixture : public SimFixture {
 public:
  // Builds the modem, opens the device and begins chip access.
  void Build(const sim::ModemScenario& scenario);
  void BuildNamed(const std::string& name);
  sim::Modem& modem() { return *world->modem; }

  // Registers and memory through the channel.
  static std::uint32_t Mailbox(std::uint32_t word) { return sim::device::MAILBOX + word; }
  void Spi(std::uint32_t word);
  // Latches the status with a read-status command and reads it.
  std::uint32_t ReadStatus();
  void Sleep(std::uint32_t ms);
  // The chip preparation and the unprotect exactly as the program does them.
  void PrepareChip(bool unprotect = true);
  void ClearWindowHold();
  // Bytes of a flash view read with the swap on, in flash order.
  std::vector<std::uint8_t> ReadView(std::uint32_t address, std::uint32_t length);

  // Processor held, agent written, processor let go, as the program does it.
  void HoldProcessor();
  void ReleaseProcessor();
  void DownloadAgent(const std::vector<std::uint8_t>& agent);
  // Downloads the agent and sleeps until it reports ready.
  void StartAgent();

  // Stages data and posts one program command with the program's six writes.
  void Stage(const std::vector<std::uint8_t>& data);
  void Post(std::uint32_t target, std::uint32_t length);
  // Sleeps in steps of 100 ms until MB_DONE is nonzero; false after limitMs.
  bool WaitDone(std::uint32_t limitMs = 60000);
  // Erases the sector at flash offset and waits for the busy bit to clear.
  void EraseAndWait(std::uint32_t offset);

  std::uint32_t FlashWord(std::uint32_t offset) const;
};
