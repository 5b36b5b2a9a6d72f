/*
 * Drives a simulated modem through register, block and memory requests, so that tests can start
 * its flashing agent and send it commands. Build or BuildNamed must come first, as the other
 * helpers talk to the modem they set up. A program run then goes from preparing the chip and
 * starting the agent to erasing a sector, staging the data, posting the command and waiting for
 * the done word. The helpers keep no state of their own; what one leaves for the next is in the
 * modem.
 */
#include "modem_fixture.h"

#include <cstring>
#include <memory>

#include "device/driver_channel.h"
#include "modem/flashing_agent.h"
#include "platform/platform.h"
#include "scenarios.h"
#include "simulator.h"

namespace dev = sim::device;

namespace {

// A xorshift generator that repeats for the same seed, so tests can call it again to get the
// expected bytes. The | 1 keeps the state from being zero, where it would stay for good; it also
// makes seeds 6 and 7 give the same bytes.
std::vector<std::uint8_t> Pattern(std::uint32_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t x = seed | 1u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> MakeAgentBytes(std::uint32_t seed) {
  std::vector<std::uint8_t> agent = Pattern(dev::AGENT_SIZE, seed);
  std::memcpy(agent.data(), dev::AGENT_OPENING, sizeof dev::AGENT_OPENING);
  std::memcpy(agent.data() + 8, dev::AGENT_MARKER, sizeof dev::AGENT_MARKER);
  // Computed last, because the checksum covers the opening and the marker too.
  const std::uint32_t crc = sim::Crc32(agent.data(), dev::AGENT_SIZE - 4);
  for (std::uint32_t i = 0; i < 4; ++i)
    agent[dev::AGENT_SIZE - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return agent;
}

std::vector<std::uint8_t> MakeImageBytes(std::uint32_t length, std::uint32_t seed) {
  return Pattern(length, seed);
}

// Turns each run of other characters into one underscore and drops them at the ends, as gtest
// takes just letters, digits and underscores: "another marker, resealed" gives
// another_marker_resealed. Texts that differ in punctuation alone would collide.
std::string CaseName(const std::string& text) {
  std::string name;
  bool gap = false;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word && gap && !name.empty()) name += '_';
    if (word) name += c;
    gap = !word;
  }
  return name;
}

void ModemFixture::Build(const sim::ModemScenario& scenario) {
  world->modem = std::make_unique<sim::Modem>(*world, scenario);
  OpenWithAccess();
}

void ModemFixture::BuildNamed(const std::string& name) {
  ASSERT_TRUE(sim::ApplyScenario(name, *world)) << name;
  OpenWithAccess();
}

void ModemFixture::Spi(std::uint32_t word) { WriteRegister(dev::SPI_COMMAND, word); }

std::uint32_t ModemFixture::ReadStatus() {
  Spi(0x05000000);
  return ReadRegister(dev::SPI_STATUS);
}

void ModemFixture::Sleep(std::uint32_t ms) { Platform().sleep(ms); }

void ModemFixture::PrepareChip(bool unprotect) {
  WriteRegister(dev::CHIP_CONTROL_820, ReadRegister(dev::CHIP_CONTROL_820) & 0xFFFF0FFF);
  WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x61);
  // Reads the register again, so the bits cleared above are gone from the value: 0xF123 becomes
  // 0x0123 and then 0x7123.
  WriteRegister(dev::CHIP_CONTROL_030, ReadRegister(dev::CHIP_CONTROL_820) | 0x7000);
  Sleep(2);
  if (!unprotect) return;
  Spi(0x06000000);
  Sleep(2);
  Spi(0x01000000);
  Sleep(2);
}

void ModemFixture::ClearWindowHold() {
  WriteRegister(dev::FLASH_WINDOW_CONTROL, ReadRegister(dev::FLASH_WINDOW_CONTROL) & 0xFFFFCFFF);
}

std::vector<std::uint8_t> ModemFixture::ReadView(std::uint32_t address, std::uint32_t length) {
  std::vector<std::uint8_t> bytes(length);
  EXPECT_EQ(ReadMemory(address, bytes.data(), length, true), 1);
  return bytes;
}

void ModemFixture::HoldProcessor() {
  const std::uint32_t control = ReadRegister(dev::BOOT_CONTROL);
  // The strap decides which way bit 30 works: with 0x20 or 0x40 set, clearing it holds the
  // processor, otherwise setting it does.
  const bool clearToHold = (ReadRegister(dev::BOOT_STRAP) & 0x60) != 0;
  WriteRegister(dev::BOOT_CONTROL, clearToHold ? control & 0xBFFFFFFF : control | 0x40000000);
}

void ModemFixture::ReleaseProcessor() {
  const std::uint32_t control = ReadRegister(dev::BOOT_CONTROL);
  const bool clearToHold = (ReadRegister(dev::BOOT_STRAP) & 0x60) != 0;
  WriteRegister(dev::BOOT_CONTROL, clearToHold ? control | 0x40000000 : control & 0xBFFFFFFF);
}

void ModemFixture::DownloadAgent(const std::vector<std::uint8_t>& agent) {
  HoldProcessor();
  EXPECT_EQ(WriteBlock(agent.data(), dev::AGENT_LOAD_AREA, static_cast<std::uint32_t>(agent.size()), 0), 1);
  WriteRegister(Mailbox(dev::MB_AGENT_MARK_1), dev::AGENT_MARK);
  WriteRegister(Mailbox(dev::MB_AGENT_MARK_2), dev::AGENT_MARK);
  ReleaseProcessor();
}

void ModemFixture::StartAgent() {
  DownloadAgent(MakeAgentBytes());
  Sleep(modem().Scenario().agentStartMs);
  // A failure leaves this helper alone, without the flash parameter written, and the calling test
  // goes on.
  ASSERT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  WriteRegister(Mailbox(dev::MB_FLASH_PARAM), modem().Scenario().flashParam);
}

void ModemFixture::Stage(const std::vector<std::uint8_t>& data) {
  // 64 KiB go out as 16 pieces of 4000 bytes and a last one of 1536.
  for (std::uint32_t k = 0; k < data.size(); k += 4000) {
    const auto piece = static_cast<std::uint32_t>(data.size() - k < 4000 ? data.size() - k : 4000);
    WriteBlock(data.data() + k, dev::STAGING_RAM + k, piece, 0);
  }
}

void ModemFixture::Post(std::uint32_t target, std::uint32_t length) {
  WriteRegister(Mailbox(dev::MB_COMMAND_TAG), dev::COMMAND_TAG);
  WriteRegister(Mailbox(dev::MB_SOURCE), dev::STAGING_RAM);
  WriteRegister(Mailbox(dev::MB_TARGET), target);
  WriteRegister(Mailbox(dev::MB_LENGTH), length);
  WriteRegister(Mailbox(dev::MB_COMMAND), dev::COMMAND_PROGRAM);
  // Must come last, because the agent takes the mailbox as it stands at this write.
  WriteRegister(Mailbox(dev::MB_GO), 1);
}

bool ModemFixture::WaitDone(std::uint32_t limitMs) {
  for (std::uint32_t waited = 0; waited <= limitMs; waited += 100) {
    if (ReadRegister(Mailbox(dev::MB_DONE)) != 0) return true;
    Sleep(100);
  }
  return false;
}

void ModemFixture::EraseAndWait(std::uint32_t offset) {
  Spi(0x06000000);
  Spi(0xD8000000 | (offset & 0xFFFFFF));
  // Gives up silently after 100 polls, so an erase that does not end shows in the test's later
  // checks.
  for (int polls = 0; polls < 100 && (ReadStatus() & 1) != 0; ++polls) Sleep(100);
}

std::uint32_t ModemFixture::FlashWord(std::uint32_t offset) const {
  const auto& flash = world->modem->Flash();
  std::uint32_t value = 0;
  // Builds the word with the first flash byte on top. The mask wraps offsets past the end and
  // needs a flash size that is a power of two.
  for (std::uint32_t i = 0; i < 4; ++i)
    value = value << 8 | flash[(offset + i) & (flash.size() - 1)];
  return value;
}
