// The flashing agent on the modem: when it starts, what it takes from the
// mailbox and when, what it refuses, and how it fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "modem/flashing_agent.h"
#include "modem_fixture.h"
#include "platform/platform.h"

namespace dev = sim::device;

namespace {

// Recomputes the checksum over the altered bytes, so the altered field is all that is left for the
// start check to refuse. The agent must hold at least four bytes, as size() - 4 would wrap
// otherwise.
void Reseal(std::vector<std::uint8_t>& agent) {
  const std::uint32_t crc = sim::Crc32(agent.data(), agent.size() - 4);
  // Top byte first: a checksum of 0x11223344 is stored as 11 22 33 44.
  for (std::size_t i = 0; i < 4; ++i)
    agent[agent.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

// ---- start conditions ---------------------------------------------------------

struct StartCase {
  const char* what;
  // HoldProcessor and ReleaseProcessor look at bits 0x60 of this value; if either is set, the
  // sense of bit 30 in BOOT_CONTROL is reversed.
  std::uint32_t bootStrap;
  // May be null, and then the agent from MakeAgentBytes goes down unchanged.
  std::function<void(std::vector<std::uint8_t>&)> alter;    // the bytes downloaded
  // Runs after Build and before the wait for the start time. A step that ignores the fixture works
  // through the channel functions directly.
  std::function<void(ModemFixture&, const std::vector<std::uint8_t>&)> steps;
  // Decides all three checks of the test together: running, ready and a nonzero CRASH_CODE.
  bool starts;
};

class AgentStartTest : public ModemFixture, public ::testing::WithParamInterface<StartCase> {};

// The wait is exactly the scenario's start time, so a good agent must be ready by then. A refused
// one must leave no trace of having run, which includes a CRASH_CODE that is still zero.
TEST_P(AgentStartTest, StartsOnlyFromItsOwnBytesAfterTheProcessorWasHeldAndLetGo) {
  const StartCase& c = GetParam();
  sim::ModemScenario scenario;
  scenario.bootStrap = c.bootStrap;
  Build(scenario);
  std::vector<std::uint8_t> agent = MakeAgentBytes();
  if (c.alter) c.alter(agent);
  c.steps(*this, agent);
  Sleep(scenario.agentStartMs);
  EXPECT_EQ(modem().AgentRunning(), c.starts);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY) == dev::AGENT_READY_VALUE, c.starts);
  // CRASH_CODE is nonzero for a healthy agent too, since it then holds AGENT_ALIVE_VALUE; zero
  // means that no agent runs.
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE) != 0, c.starts);
}

// The program's download: hold, write, release, with the strap read each time.
void DownloadSteps(ModemFixture& f, const std::vector<std::uint8_t>& agent) { f.DownloadAgent(agent); }

// Leaves out the hold, the marks and the release that DownloadAgent adds, so a case can put the
// write anywhere in the order.
void WriteAgent(const std::vector<std::uint8_t>& agent) {
  WriteBlock(agent.data(), dev::AGENT_LOAD_AREA, static_cast<std::uint32_t>(agent.size()), 0);
}

// Ignores the strap, unlike HoldProcessor, so the case itself chooses the sense. With strap 0,
// true holds and false lets go; with strap 0x40 it is the other way round. The other bits of the
// register are written back as read.
void SetBoot(bool bit30) {
  const std::uint32_t control = ReadRegister(dev::BOOT_CONTROL);
  WriteRegister(dev::BOOT_CONTROL, bit30 ? control | 0x40000000 : control & 0xBFFFFFFF);
}

// The first five cases cover both senses of the strap: 0x20, 0x40 and 0x60 each have a bit of 0x60
// set and reverse it. 0x9F has many bits set but 0x9F & 0x60 is 0, so it must act like strap 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStartTest,
    ::testing::Values(
        StartCase{"the agent held and let go, strap 0", 0, nullptr, DownloadSteps, true},
        StartCase{"the agent held and let go, strap 0x20", 0x20, nullptr, DownloadSteps, true},
        StartCase{"the agent held and let go, strap 0x40", 0x40, nullptr, DownloadSteps, true},
        StartCase{"the agent held and let go, strap 0x60", 0x60, nullptr, DownloadSteps, true},
        StartCase{"the agent held and let go, strap 0x9F", 0x9F, nullptr, DownloadSteps, true},
        StartCase{"one byte of its body changed", 0,
                  [](std::vector<std::uint8_t>& a) { a[0x9000] ^= 0x01; }, DownloadSteps, false},
        StartCase{"its checksum stored little-endian", 0,
                  [](std::vector<std::uint8_t>& a) { std::reverse(a.end() - 4, a.end()); },
                  DownloadSteps, false},
        StartCase{"another marker, resealed", 0,
                  [](std::vector<std::uint8_t>& a) {
                    a[8] = 'X';
                    // Without this the checksum would be wrong as well, and the case could pass
                    // even if the marker were not looked at.
                    Reseal(a);
                  },
                  DownloadSteps, false},
        StartCase{"another opening branch, resealed", 0,
                  [](std::vector<std::uint8_t>& a) {
                    // Alters the opening at the front, while the marker at offset 8 stays right
                    // and resealing keeps the checksum right.
                    a[3] = 0xFE;
                    Reseal(a);
                  },
                  DownloadSteps, false},
        StartCase{"held and never let go", 0, nullptr,
                  [](ModemFixture&, const std::vector<std::uint8_t>& a) {
                    // With strap 0 a set bit 30 holds the processor, and no clearing write
                    // follows.
                    SetBoot(true);
                    WriteAgent(a);
                  },
                  false},
        StartCase{"written and 'let go' without being held", 0, nullptr,
                  [](ModemFixture&, const std::vector<std::uint8_t>& a) {
                    WriteAgent(a);
                    // This is the release value for strap 0, but with no hold before it there is
                    // no change from held to running.
                    SetBoot(false);
                  },
                  false},
        StartCase{"held with the sense of strap 0 while the strap is 0x40", 0x40, nullptr,
                  [](ModemFixture&, const std::vector<std::uint8_t>& a) {
                    // With strap 0x40 these two writes mean the opposite: the first lets go and
                    // the last one holds, so the agent ends up held.
                    SetBoot(true);
                    WriteAgent(a);
                    SetBoot(false);
                  },
                  false},
        StartCase{"let go with another bit of BOOT_CONTROL changed", 0, nullptr,
                  [](ModemFixture&, const std::vector<std::uint8_t>& a) {
                    SetBoot(true);
                    WriteAgent(a);
                    // Clears bit 30 as a release does, but the mask keeps just bits 1 and 2, so
                    // other bits of the control word are dropped along with it.
                    WriteRegister(dev::BOOT_CONTROL, ReadRegister(dev::BOOT_CONTROL) & 0x00000006);
                  },
                  false},
        StartCase{"let go before the agent was written, then written", 0, nullptr,
                  [](ModemFixture&, const std::vector<std::uint8_t>& a) {
                    SetBoot(true);
                    // The bytes are judged at this write, when the agent is not there yet; writing
                    // it afterwards does not bring on a second look.
                    SetBoot(false);
                    WriteAgent(a);
                  },
                  false}),
    [](const auto& param) { return CaseName(param.param.what); });

// ---- the running agent -----------------------------------------------------------

class AgentTest : public ModemFixture {
 protected:
  // The chip comes first because the erases and programs in the tests need the flash unprotected.
  // StartAgent then leaves the flash parameter in the mailbox, without which commands are refused.
  void Start(const sim::ModemScenario& scenario = {}) {
    Build(scenario);
    PrepareChip();
    StartAgent();
  }
  // The program's clearing writes before each command.
  void ClearForCommand() {
    // A leftover MB_DONE would end WaitDone at once. Source, target, length and flash parameter
    // are not cleared and carry over to the next command.
    for (std::uint32_t word : {dev::MB_COMMAND_TAG, dev::MB_SLOT_10, dev::MB_STATUS, dev::MB_DONE})
      WriteRegister(Mailbox(word), 0);
  }
  std::uint32_t Box(std::uint32_t word) { return ReadRegister(Mailbox(word)); }
  // Copies straight from the modem's flash and not through the driver, so it also works after an
  // unplug. The range must lie inside the flash.
  std::vector<std::uint8_t> Sector(std::uint32_t offset, std::uint32_t length = 0x10000) {
    const auto& flash = modem().Flash();
    return {flash.data() + offset, flash.data() + offset + length};
  }
};

// Calls DownloadAgent and not StartAgent, which would sleep through the start time being measured.
// The 299 and 1 ms sleeps pin the default of 300 ms to the millisecond.
TEST_F(AgentTest, ReportsReadyTheStartTimeAfterBeingLetGo) {
  Build(sim::ModemScenario{});
  DownloadAgent(MakeAgentBytes());
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::AGENT_ALIVE_VALUE) << "running from the release on";
  Sleep(299);
  EXPECT_NE(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  Sleep(1);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
}

TEST_F(AgentTest, ProgramsTheStagedSectorAndResetsGoAndCommandItself) {
  Start();
  EraseAndWait(0xC50000);
  const std::vector<std::uint8_t> data = MakeImageBytes(0x10000);
  ClearForCommand();
  Stage(data);
  // The target is an address and not a flash offset: 0xBC000000 + 0xC50000 = 0xBCC50000.
  Post(0xBCC50000, 0x10000);
  // Read before any sleep, so the agent must have acted on the go write itself.
  EXPECT_EQ(Box(dev::MB_GO), 0u) << "taken at once";
  // 699 + 1 gives the 700 ms that 64 KiB take by default, with the done word checked on either
  // side of the limit.
  Sleep(699);
  EXPECT_EQ(Box(dev::MB_DONE), 0u);
  Sleep(1);
  EXPECT_NE(Box(dev::MB_DONE), 0u) << "programMsPer64K after the command";
  EXPECT_EQ(Box(dev::MB_STATUS), 2u);
  // The next command therefore has to write its code again, which the reject case with the code
  // left out builds on.
  EXPECT_EQ(Box(dev::MB_COMMAND), 0u);
  EXPECT_EQ(Sector(0xC50000), data);
  EXPECT_EQ(modem().Commands(), 1u);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE) << "ready for the next";
}

TEST_F(AgentTest, WaitsForAnEraseStillRunning) {
  Start();
  Spi(0x06000000);
  // The erase command 0xD8 carries the offset 0xC50000 in its low 24 bits. EraseAndWait is avoided
  // here because it would wait for the busy bit to clear.
  Spi(0xD8C50000);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  // No sleep separates the erase from the go, so 400 ms of erasing and 700 ms of programming run
  // one after the other, 1100 ms in all. An agent that did not wait for the erase would be done
  // after 700 ms.
  Sleep(400 + 699);
  EXPECT_EQ(Box(dev::MB_DONE), 0u);
  Sleep(1);
  EXPECT_NE(Box(dev::MB_DONE), 0u);
  EXPECT_EQ(Sector(0xC50000), MakeImageBytes(0x10000));
}

TEST_F(AgentTest, TakesNothingUntilGoIsWritten) {
  Start();
  EraseAndWait(0xC50000);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  // The same writes as in Post, except for the go at the end.
  WriteRegister(Mailbox(dev::MB_COMMAND_TAG), dev::COMMAND_TAG);
  WriteRegister(Mailbox(dev::MB_SOURCE), dev::STAGING_RAM);
  WriteRegister(Mailbox(dev::MB_TARGET), 0xBCC50000);
  WriteRegister(Mailbox(dev::MB_LENGTH), 0x10000);
  WriteRegister(Mailbox(dev::MB_COMMAND), 2);
  // A minute of virtual time with a complete mailbox shows that the agent does not act on the
  // command code alone.
  Sleep(60000);
  EXPECT_EQ(modem().Commands(), 0u);
  EXPECT_EQ(Box(dev::MB_DONE), 0u);
  WriteRegister(Mailbox(dev::MB_GO), 2);
  Sleep(1000);
  EXPECT_EQ(modem().Commands(), 0u) << "go is 1, nothing else";
  WriteRegister(Mailbox(dev::MB_GO), 1);
  // The count rises with the write itself, without a sleep.
  EXPECT_EQ(modem().Commands(), 1u);
}

// Both sectors are erased first, so bytes that the agent leaves alone can be recognised as 0xFF.
TEST_F(AgentTest, ActsOnTheMailboxAndStagingAsTheyStoodAtGo) {
  Start();
  EraseAndWait(0xC50000);
  EraseAndWait(0xC60000);
  const std::vector<std::uint8_t> data = MakeImageBytes(0x10000);
  ClearForCommand();
  Stage(data);
  // Half a sector, so the command covers 0xC50000 to 0xC57FFF.
  Post(0xBCC50000, 0x8000);
  // From here on the mailbox and the staging RAM change while the programming time still runs. An
  // agent that read them late would write 0x10000 bytes of the seed 99 data to 0xC60000.
  WriteRegister(Mailbox(dev::MB_TARGET), 0xBCC60000);
  WriteRegister(Mailbox(dev::MB_LENGTH), 0x10000);
  Stage(MakeImageBytes(0x10000, 99));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Sector(0xC50000, 0x8000), std::vector<std::uint8_t>(data.begin(), data.begin() + 0x8000));
  EXPECT_EQ(Sector(0xC58000, 0x8000), std::vector<std::uint8_t>(0x8000, 0xFF));
  EXPECT_EQ(Sector(0xC60000), std::vector<std::uint8_t>(0x10000, 0xFF));
}

TEST_F(AgentTest, GoWrittenFirstTakesTheCommandWithTheMailboxAsItWas) {
  Start();
  EraseAndWait(0xC50000);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  // The agent takes the command here, while the tag is still zero from ClearForCommand. The five
  // writes below are not a second command, as go is not written again, so the count stays at 1.
  WriteRegister(Mailbox(dev::MB_GO), 1);
  WriteRegister(Mailbox(dev::MB_COMMAND_TAG), dev::COMMAND_TAG);
  WriteRegister(Mailbox(dev::MB_SOURCE), dev::STAGING_RAM);
  WriteRegister(Mailbox(dev::MB_TARGET), 0xBCC50000);
  WriteRegister(Mailbox(dev::MB_LENGTH), 0x10000);
  WriteRegister(Mailbox(dev::MB_COMMAND), 2);
  Sleep(2000);
  EXPECT_EQ(modem().Commands(), 1u);
  EXPECT_NE(Box(dev::MB_DONE), 0u);
  EXPECT_EQ(Box(dev::MB_STATUS), dev::STATUS_REJECTED) << "taken with the tag still cleared";
  EXPECT_EQ(Sector(0xC50000), std::vector<std::uint8_t>(0x10000, 0xFF));
}

TEST_F(AgentTest, ACommandPostedWhileBusyIsTakenWhenTheAgentGetsToIt) {
  Start();
  EraseAndWait(0xC50000);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  Sleep(100);
  // Code and go are written 100 ms into a program of 700 ms. The agent does not take them at once,
  // so the count has to stay at 1 for now.
  WriteRegister(Mailbox(dev::MB_COMMAND), 2);
  WriteRegister(Mailbox(dev::MB_GO), 1);
  EXPECT_EQ(modem().Commands(), 1u);
  // 100 + 600 ms is the moment the first program ends, and the waiting go is taken right then.
  Sleep(600);
  EXPECT_EQ(modem().Commands(), 2u);
}

struct RejectCase {
  const char* what;
  // Finds source, target, length and flash parameter as the accepted command left them, so a case
  // needs to write just what should differ.
  std::function<void(ModemFixture&)> change;  // after the six writes but before go
  // What the agent puts in MB_STATUS when it refuses, together with a nonzero MB_DONE.
  std::uint32_t status;
};

class AgentRejectTest : public AgentTest, public ::testing::WithParamInterface<RejectCase> {};

// A good command goes first, so the refused one is the second and meets a used mailbox. A refusal
// must still count as a command, report done and leave the agent ready.
TEST_P(AgentRejectTest, RefusesVisiblyAndProgramsNothing) {
  const RejectCase& c = GetParam();
  Start();
  EraseAndWait(0xC50000);
  // Taken by value, because the comparison below needs the flash as it was before both commands.
  const auto before = modem().Flash();
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  // Longer than the 700 ms of the first program, which is therefore finished before the mailbox is
  // cleared.
  Sleep(1000);
  ClearForCommand();
  c.change(*this);
  WriteRegister(Mailbox(dev::MB_GO), 1);
  Sleep(1000);
  EXPECT_NE(Box(dev::MB_DONE), 0u) << c.what;
  EXPECT_EQ(Box(dev::MB_STATUS), c.status) << c.what;
  EXPECT_EQ(modem().Commands(), 2u);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  const auto& after = modem().Flash();
  // A sample and not the whole flash: the start, and the sectors on both sides of the programmed
  // one. 0xC60000 is the sector that the cases aim at.
  for (std::uint32_t offset : {0x000000u, 0xC40000u, 0xC50000u, 0xC60000u}) {
    if (offset == 0xC50000) continue;  // programmed by the first command
    EXPECT_TRUE(std::equal(after.data() + offset, after.data() + offset + 0x10000,
                           before.data() + offset))
        << c.what << std::hex << " at 0x" << offset;
  }
}

// Adds the mailbox base itself, so the case lambdas can write words without using the fixture they
// are given.
void Put(std::uint32_t word, std::uint32_t value) { WriteRegister(dev::MAILBOX + word, value); }

// Writes the fields in the order of Post but leaves go to the test, so the agent sees the finished
// mailbox.
void Command(std::uint32_t tag, std::uint32_t source, std::uint32_t target, std::uint32_t length,
             std::uint32_t command) {
  Put(dev::MB_COMMAND_TAG, tag);
  Put(dev::MB_SOURCE, source);
  Put(dev::MB_TARGET, target);
  Put(dev::MB_LENGTH, length);
  Put(dev::MB_COMMAND, command);
}

// Wherever a case writes the whole command, one thing is wrong and the rest is right, so the
// status can come from one cause. The length 0x80001 is a single byte more than 512 KiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRejectTest,
    ::testing::Values(
        RejectCase{"wrong command tag",
                   [](ModemFixture&) { Command(0xD0D0BECF, 0xBF000000, 0xBCC60000, 0x10000, 2); },
                   dev::STATUS_REJECTED},
        RejectCase{"command code 1",
                   [](ModemFixture&) { Command(0xD0D0BECE, 0xBF000000, 0xBCC60000, 0x10000, 1); },
                   dev::STATUS_REJECTED},
        RejectCase{"command code left out (the agent reset it)",
                   [](ModemFixture&) {
                     // Source and length still stand from the first command, but its code has been
                     // reset to zero.
                     Put(dev::MB_COMMAND_TAG, 0xD0D0BECE);
                     Put(dev::MB_TARGET, 0xBCC60000);
                   },
                   dev::STATUS_REJECTED},
        RejectCase{"wrong flash parameter",
                   [](ModemFixture&) {
                     // ClearForCommand does not touch this word, so without this write the right
                     // value would still be there.
                     Put(dev::MB_FLASH_PARAM, 0x00C0FFEF);
                     Command(0xD0D0BECE, 0xBF000000, 0xBCC60000, 0x10000, 2);
                   },
                   dev::STATUS_WRONG_PARAM},
        RejectCase{"target given as a flash offset",
                   [](ModemFixture&) { Command(0xD0D0BECE, 0xBF000000, 0x00C60000, 0x10000, 2); },
                   dev::STATUS_BAD_RANGE},
        RejectCase{"target in the flash window",
                   [](ModemFixture&) { Command(0xD0D0BECE, 0xBF000000, 0x1CC60000, 0x10000, 2); },
                   dev::STATUS_BAD_RANGE},
        RejectCase{"source in the agent's load area",
                   [](ModemFixture&) { Command(0xD0D0BECE, 0xBFC00000, 0xBCC60000, 0x10000, 2); },
                   dev::STATUS_BAD_RANGE},
        RejectCase{"length past the staging RAM",
                   [](ModemFixture&) { Command(0xD0D0BECE, 0xBF000000, 0xBCC60000, 0x80001, 2); },
                   dev::STATUS_BAD_RANGE},
        RejectCase{"flash protected again",
                   [](ModemFixture&) {
                     // The status write needs the write enable before it. It puts 0x1C in the
                     // status register, where PrepareChip had written 0; the mailbox is right, so
                     // the refusal comes from the flash.
                     WriteRegister(dev::SPI_COMMAND, 0x06000000);
                     WriteRegister(dev::SPI_COMMAND, 0x011C0000);
                     Command(0xD0D0BECE, 0xBF000000, 0xBCC60000, 0x10000, 2);
                   },
                   dev::STATUS_FLASH_REFUSED}),
    [](const auto& param) { return CaseName(param.param.what); });

// ---- faults ----------------------------------------------------------------------

TEST_F(AgentTest, CrashesAtTheChosenCommandAfterPartOfTheSector) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::Crash;
  // The first command must complete normally, and the second one crashes after 0x100 bytes.
  scenario.faultAtCommand = 2;
  scenario.crashProgramsBytes = 0x100;
  Start(scenario);
  const std::vector<std::uint8_t> data = MakeImageBytes(0x10000);
  for (std::uint32_t offset : {0xC50000u, 0xC60000u}) {
    EraseAndWait(offset);
    ClearForCommand();
    Stage(data);
    Post(0xBC000000 + offset, 0x10000);
    // The second command is not waited for, as the timing below counts from its go.
    if (offset == 0xC50000) {
      ASSERT_TRUE(WaitDone());
    }
  }
  // 349 + 1 ms is half of the 700 ms programming time.
  Sleep(349);
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::AGENT_ALIVE_VALUE);
  Sleep(1);
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::CRASH_VALUE) << "halfway through the programming";
  EXPECT_TRUE(modem().AgentCrashed());
  // The done word stays zero after a crash, so a program that polls it alone would wait in vain;
  // CRASH_CODE is what tells.
  EXPECT_EQ(Box(dev::MB_DONE), 0u);
  EXPECT_NE(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  EXPECT_EQ(Sector(0xC50000), data);
  EXPECT_EQ(Sector(0xC60000, 0x100), std::vector<std::uint8_t>(data.begin(), data.begin() + 0x100));
  // 0x100 + 0xFF00 makes up the 64 KiB, so this covers the rest of the sector.
  EXPECT_EQ(Sector(0xC60100, 0xFF00), std::vector<std::uint8_t>(0xFF00, 0xFF));

  ClearForCommand();
  // Staging is left out because the go must not even be counted.
  Post(0xBCC60000, 0x10000);
  Sleep(5000);
  EXPECT_EQ(modem().Commands(), 2u) << "a crashed agent takes nothing";
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::CRASH_VALUE);
}

// The command number keeps its default, which has to hit the first command. The hang comes before
// any byte is programmed.
TEST_F(AgentTest, HangsAtTheChosenCommand) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::Hang;
  Start(scenario);
  EraseAndWait(0xC50000);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  // An hour of virtual time, polled in steps of 100 ms.
  EXPECT_FALSE(WaitDone(3600 * 1000));
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::AGENT_ALIVE_VALUE) << "alive, but stuck";
  // With CRASH_CODE still showing life, the missing ready value is the sign of the hang.
  EXPECT_NE(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  EXPECT_EQ(Sector(0xC50000), std::vector<std::uint8_t>(0x10000, 0xFF));
}

// Uses DownloadAgent, since StartAgent asserts the very ready value that does not come here.
TEST_F(AgentTest, NeverBecomesReady) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::NeverReady;
  Build(scenario);
  DownloadAgent(MakeAgentBytes());
  Sleep(3600 * 1000);
  EXPECT_TRUE(modem().AgentRunning());
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::AGENT_ALIVE_VALUE);
  EXPECT_NE(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
}

TEST_F(AgentTest, APresentAgentIsRunningReadyAndMarkedFromTheStart) {
  sim::ModemScenario scenario;
  scenario.agentPresent = true;
  Build(scenario);
  EXPECT_EQ(Box(dev::MB_AGENT_MARK_1), dev::AGENT_MARK);
  EXPECT_EQ(Box(dev::MB_AGENT_MARK_2), dev::AGENT_MARK);
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), dev::AGENT_ALIVE_VALUE);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  PrepareChip();
  EraseAndWait(0xC50000);
  // StartAgent, which normally writes this word, is not called when the agent is already there,
  // and a wrong value would get the command refused.
  WriteRegister(Mailbox(dev::MB_FLASH_PARAM), scenario.flashParam);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Box(dev::MB_STATUS), 2u);

  // CRASH_CODE has to fall back to zero, because a nonzero value together with the marks is how an
  // agent already present is recognised.
  HoldProcessor();
  EXPECT_EQ(ReadRegister(dev::CRASH_CODE), 0u) << "holding the processor stops the agent";
  EXPECT_FALSE(modem().AgentRunning());
}

TEST_F(AgentTest, UnplugFailsEveryRequestFromThePostedCommandOn) {
  sim::ModemScenario scenario;
  scenario.unplugAtCommand = 2;
  Start(scenario);
  for (std::uint32_t offset : {0xC50000u, 0xC60000u}) {
    EraseAndWait(offset);
    ClearForCommand();
    Stage(MakeImageBytes(0x10000));
    Post(0xBC000000 + offset, 0x10000);
    if (offset == 0xC50000) {
      ASSERT_TRUE(WaitDone());
    }
  }
  // A reference to the driver's growing log, so back() below means the newest request at each use.
  const auto& requests = world->driver.Requests();
  // No request may come between the second Post and this line, or back() would no longer be the
  // go.
  ASSERT_EQ(requests.back().error, 0u) << "the second go itself went through";
  EXPECT_EQ(requests.back().address, Mailbox(dev::MB_GO));
  Sleep(5000);
  // A failed read yields this nonzero value. WaitDone would take it for a finished command, so the
  // test reads the word directly.
  EXPECT_EQ(ReadRegister(Mailbox(dev::MB_DONE)), 0xDEADBEAFu);
  EXPECT_EQ(requests.back().error, 1167u);
  EXPECT_EQ(EndChipAccess(), 0);
  // The second go reached the driver without an error but does not count as a command, and its
  // sector stays erased.
  EXPECT_EQ(modem().Commands(), 1u);
  EXPECT_EQ(Sector(0xC60000), std::vector<std::uint8_t>(0x10000, 0xFF));
}

TEST_F(AgentTest, RealTimeSleepsGiveTheSameResults) {
  sim::ModemScenario scenario;
  // A few milliseconds each, because the sleeps now take real time.
  scenario.agentStartMs = 5;
  scenario.eraseBusyMs = 3;
  scenario.programMsPer64K = 4;
  world->realTime = true;
  Build(scenario);
  PrepareChip();
  DownloadAgent(MakeAgentBytes());
  Sleep(5);
  ASSERT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
  WriteRegister(Mailbox(dev::MB_FLASH_PARAM), scenario.flashParam);
  // Erased by hand, since EraseAndWait would sleep 100 ms whenever it found the flash busy.
  Spi(0x06000000);
  Spi(0xD8C50000);
  Sleep(3);
  EXPECT_EQ(ReadStatus() & 1, 0u);
  ClearForCommand();
  Stage(MakeImageBytes(0x10000));
  Post(0xBCC50000, 0x10000);
  Sleep(3);
  EXPECT_EQ(Box(dev::MB_DONE), 0u);
  Sleep(1);
  EXPECT_EQ(Box(dev::MB_STATUS), 2u);
  EXPECT_EQ(Sector(0xC50000), MakeImageBytes(0x10000));
}

TEST_F(AgentTest, TheAgentTheProgramCarriesStartsTheModemsAgent) {
  // The marker sits at offset 8. Leaving out the last byte of the marker array compares the text
  // without its terminator.
  if (std::memcmp(AgentImage + 8, dev::AGENT_MARKER, sizeof dev::AGENT_MARKER - 1) != 0)
    GTEST_SKIP() << "the build carries another agent than the stand-in";
  Build(sim::ModemScenario{});
  DownloadAgent(std::vector<std::uint8_t>(AgentImage, AgentImage + AGENT_IMAGE_SIZE));
  // The default start time of 300 ms.
  Sleep(300);
  EXPECT_EQ(ReadRegister(dev::AGENT_READY), dev::AGENT_READY_VALUE);
}

}  // namespace
