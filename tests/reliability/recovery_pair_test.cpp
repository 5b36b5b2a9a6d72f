// What the recovery sweep is made of: a power cut that stops the modem's
// work part-way, a replug that keeps only the flash, and a killed program
// that does nothing after its death and leaves the host what a dead process
// leaves. Each is shown on a whole update, where a sweep would meet it.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/image_writer.h"
#include "modem/device_map.h"
#include "recovery_sweep.h"
#include "replug.h"

namespace reliability {
namespace {

namespace dev = sim::device;

const char SERVICE[] = "Lumo Access Service (Modems)";

std::uint64_t FirstRequest(const Baseline& b, sim::RequestKind kind, std::uint32_t address) {
  for (std::size_t i = 0; i < b.requests.size(); ++i)
    if (b.requests[i].kind == kind && b.requests[i].address == address) return i;
  ADD_FAILURE() << "no such request";
  return 0;
}

// The first sector erase command (the SPI commands before it unprotect).
std::uint64_t FirstErase(const Baseline& b) {
  for (std::size_t i = 0; i < b.requests.size(); ++i)
    if (b.stages[i] == Stage::SectorErase && b.requests[i].kind == sim::RequestKind::WriteWord &&
        b.requests[i].address == dev::SPI_COMMAND && b.requests[i].value >> 24 == 0xD8)
      return i;
  ADD_FAILURE() << "no erase";
  return 0;
}

RunSetup SetupOf(const Baseline& b) {
  RunSetup setup;
  setup.modem = b.modem;
  setup.image = b.image;
  setup.initialFlash = b.initialFlash;
  return setup;
}

// The first sector of the 64 KiB case as a power cut leaves it, cut as the
// request named (or one after it) reaches the modem.
struct CutCase {
  const char* name;
  sim::RequestKind kind;  // Other: the first erase command
  std::uint32_t address;
  std::uint64_t after;    // requests past that one
  // What the sector's 256-byte pages hold: 'o' the old content, 'e' erased,
  // 'i' the image's bytes, for the first, second and last page.
  const char* pages;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

std::string CutName(const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; }

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, LeavesTheFirstSectorPartWay) {
  const CutCase& c = GetParam();
  const Baseline b = MakeBaseline(*FindSweepCase("64k"));
  const std::uint64_t at = (c.kind == sim::RequestKind::Other ? FirstErase(b) : FirstRequest(b, c.kind, c.address)) + c.after;
  RunSetup setup = SetupOf(b);
  setup.powerCutAtRequest = at;
  setup.arrange = [at](sim::Simulator& world) { world.driver.Faults().UnplugAt(at); };
  UpdateRun run(setup);
  run.Execute();
  EXPECT_FALSE(run.Outcome().LoggedSuccess());
  sim::ReplugModem(run.World());
  const std::vector<std::uint8_t>& flash = run.World().modem->Flash();
  const std::vector<std::uint8_t> image = ImageBytes(*b.image);
  const std::uint32_t sector = IMAGE_START_OFFSET;
  const std::uint32_t pages[] = {0, 256, 0x10000 - 256};
  for (int p = 0; p < 3; ++p) {
    const std::uint32_t from = sector + pages[p];
    for (std::uint32_t i = from; i < from + 256; ++i) {
      const std::uint8_t expected = c.pages[p] == 'o'   ? (*b.initialFlash)[i]
                                    : c.pages[p] == 'e' ? 0xFF
                                                        : image[i - sector];
      ASSERT_EQ(flash[i], expected) << "page at 0x" << std::hex << from << ", byte 0x" << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheModemWorks, PowerCut,
    ::testing::Values(
        // The erase command's own request is cut: it never reached the chip.
        CutCase{"BeforeTheErase", sim::RequestKind::Other, 0, 0, "ooo"},
        // The status poll right after the erase command: the chip is still
        // erasing, so every other page keeps its old content.
        CutCase{"DuringTheErase", sim::RequestKind::Other, 0, 1, "eoo"},
        // The first staging write: the erase has finished.
        CutCase{"AfterTheErase", sim::RequestKind::WriteBlock, dev::STAGING_RAM, 0, "eee"},
        // The wait tag follows the go word at once: the agent has programmed
        // the first half of the sector.
        CutCase{"DuringTheProgramming", sim::RequestKind::WriteWord, dev::MAILBOX + dev::MB_WAIT_TAG, 0, "iie"}),
    CutName);

TEST(Replug, KeepsTheFlashAndNothingVolatile) {
  RunSetup setup = SetupOf(MakeBaseline(*FindSweepCase("64k")));
  setup.modem.agentPresent = true;
  UpdateRun run(setup);
  sim::Simulator& world = run.World();
  world.modem->MutableFlash()[0x123456] = 0x5A;
  world.driver.Faults().FailRequest(0, 31);
  std::uintptr_t handle = 0;
  std::uint32_t error = 0;
  ASSERT_TRUE(world.driver.Open(sim::DEVICE_PATH, handle, error));
  ASSERT_TRUE(world.modem->AgentRunning());
  const std::vector<std::uint8_t> flash = world.modem->Flash();

  sim::ReplugModem(world);
  EXPECT_TRUE(world.modem->Flash() == flash);
  EXPECT_FALSE(world.modem->AgentRunning());
  EXPECT_TRUE(world.modem->FlashProtected());
  EXPECT_TRUE(world.modem->WindowHolding());
  EXPECT_FALSE(world.driver.IsOpen());
  // The failure planned for the request 0 of the run before is gone.
  ASSERT_TRUE(world.driver.Open(sim::DEVICE_PATH, handle, error));
  const std::uint8_t begin[4] = {0, 0, 0, 0};
  EXPECT_TRUE(world.driver.Control(handle, sim::IOCTL_BEGIN_ACCESS_CODE, begin, 4, nullptr, 0, error)) << error;
  std::uint32_t marks = 1;
  ASSERT_TRUE(world.space.ReadWord(dev::MAILBOX + dev::MB_AGENT_MARK_1, marks));
  EXPECT_EQ(marks, 0u);
}

TEST(KilledProgram, StopsAtItsCallAndLeavesWhatADeadProcessLeaves) {
  const RecoveryBaseline b = MakeRecoveryBaseline(*FindSweepCase("64k"));
  // The first erase command: the service is stopped, the work buffer held.
  const std::uint64_t erase = FirstErase(b.clean);
  std::uint64_t call = 0;
  while (b.RequestOfCall(call) < erase) ++call;
  RunSetup setup = SetupOf(b.clean);
  setup.killAtCall = call;
  auto run = std::make_unique<UpdateRun>(setup);
  const RunOutcome& outcome = run->Execute();
  EXPECT_TRUE(outcome.killed);
  EXPECT_EQ(outcome.calls, call);
  EXPECT_EQ(outcome.seam.requests, erase);
  EXPECT_EQ(outcome.callsAfterKill, 0u);
  EXPECT_EQ(outcome.seam.closes, 0);
  EXPECT_EQ(run->World().host.services[SERVICE].state, sim::HostModel::ServiceState::Stopped);
  EXPECT_GT(run->World().host.LiveAllocations(), 0);

  std::unique_ptr<sim::Simulator> world = run->EndProcess();
  run.reset();
  EXPECT_EQ(world->host.LiveAllocations(), 0);
  EXPECT_EQ(world->host.openManagerHandles, 0);
  EXPECT_EQ(world->host.services[SERVICE].state, sim::HostModel::ServiceState::Stopped);

  // The next run finds the service stopped, and starts it at its end.
  sim::ReplugModem(*world);
  RunSetup again;
  again.image = b.clean.image;
  UpdateRun second(again, std::move(world));
  EXPECT_TRUE(second.Execute().LoggedSuccess()) << second.Outcome().log;
  EXPECT_EQ(second.World().host.services[SERVICE].state, sim::HostModel::ServiceState::Running);
}

// Every kill point of a stretch leaves one state: the sweep's check of its
// own shortcut fires when it does not hold.
TEST(KillStretches, EndsOfAStretchLeaveOneState) {
  const RecoveryBaseline b = MakeRecoveryBaseline(*FindSweepCase("128k"));
  ASSERT_TRUE(b.clean.problem.empty()) << b.clean.problem;
  const auto& stretches = b.stretches[0];
  ASSERT_GT(stretches.size(), 2u);
  const KillStretch wide = *std::max_element(stretches.begin(), stretches.end(), [](const KillStretch& x, const KillStretch& y) {
    return x.last - x.first < y.last - y.first;
  });
  EXPECT_EQ(RunPair(b, Interruption::Kill, wide.first).state, RunPair(b, Interruption::Kill, wide.last).state);
  // Across the first erase the state differs.
  const std::uint64_t erase = FirstErase(b.clean);
  std::uint64_t call = 0;
  while (b.RequestOfCall(call) < erase) ++call;
  EXPECT_NE(RunPair(b, Interruption::Kill, call).state, RunPair(b, Interruption::Kill, call + 1).state);
}

}  // namespace
}  // namespace reliability
