// Single faults the sweep found the engine mishandling, each on its own: the
// run must keep every invariant, and where the fault comes before anything is
// erased, nothing may be erased at all.
#include <gtest/gtest.h>

#include <functional>

#include "fault_sweep.h"
#include "modem/device_map.h"

namespace reliability {
namespace {

namespace dev = sim::device;

// The clean run's last staging write of the last sector: it carries only fill.
std::uint64_t LastFillStagingRequest(const Baseline& b) {
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < b.stages.size(); ++i)
    if (b.stages[i] == Stage::SectorStaging) last = i;
  return last;
}

// The clean run's n-th (1-based) request of a kind to an address.
std::uint64_t NthRequest(const Baseline& b, sim::RequestKind kind, std::uint32_t address, int n) {
  for (std::size_t i = 0; i < b.stages.size(); ++i)
    if (b.requests[i].kind == kind && b.requests[i].address == address && --n == 0) return i;
  ADD_FAILURE() << "no such request";
  return 0;
}

struct Regression {
  const char* name;
  const char* caseName;
  std::function<void(sim::FaultPlan&, const Baseline&)> fault;
  bool preservedLossExcused;  // the fault strikes between the block's erase and its programming
  bool refusedBeforeErase;
};

void PrintTo(const Regression& r, std::ostream* out) { *out << r.name; }

std::string RegressionName(const ::testing::TestParamInfo<Regression>& info) { return info.param.name; }

class FaultRegression : public ::testing::TestWithParam<Regression> {};

TEST_P(FaultRegression, KeepsTheInvariants) {
  const Regression& r = GetParam();
  const Baseline baseline = MakeBaseline(*FindSweepCase(r.caseName));
  ASSERT_TRUE(baseline.problem.empty()) << baseline.problem;
  RunSetup setup;
  setup.modem = baseline.modem;
  setup.image = baseline.image;
  setup.initialFlash = baseline.initialFlash;
  setup.arrange = [&](sim::Simulator& world) { r.fault(world.driver.Faults(), baseline); };
  UpdateRun run(setup);
  run.Execute();
  Expectation expectation;
  expectation.layout = baseline.layout;
  expectation.maxElapsedMs = baseline.elapsedMs + FAULT_WAIT_BOUND_MS;
  expectation.preservedLossExcused = r.preservedLossExcused;
  EXPECT_EQ(CheckInvariants(run, *baseline.initialFlash, expectation), std::vector<std::string>{}) << run.Outcome().log;
  EXPECT_FALSE(run.Outcome().LoggedSuccess());
  if (r.refusedBeforeErase) {
    EXPECT_TRUE(run.World().modem->ErasedSectors().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Found, FaultRegression,
    ::testing::Values(
        // The stale staging RAM was programmed as the fill behind the image,
        // which the checksum does not cover: success was logged.
        Regression{"StagingWriteOfTheFillFails", "64k",
                   [](sim::FaultPlan& f, const Baseline& b) { f.FailRequest(LastFillStagingRequest(b), 31); }, false,
                   false},
        // The same in the preserved block's part of the first large sector:
        // the block was lost and success logged.
        Regression{"StagingWriteOfThePreservedBlockFails", "128k",
                   [](sim::FaultPlan& f, const Baseline&) { f.FailAddress(dev::STAGING_RAM, 31, 1); }, true, false},
        // A failed read of the trailer's sector-size mark was taken for a
        // missing mark: 64 KiB sectors on a chip that erases 128 KiB, so the
        // first erase took the preserved block with it.
        Regression{"TrailerMarkReadFails", "128k",
                   [](sim::FaultPlan& f, const Baseline&) {
                     f.FailAddress(dev::FLASH_WINDOW + dev::TRAILER_MARK_OFFSET, 31, 1);
                   },
                   false, true},
        // A failed read of the capacity word was taken for an unlisted
        // capacity: the header's own base word stayed, and the writer erased
        // flash far from the image area (0xA40000).
        Regression{"TrailerCapacityReadFails", "128k",
                   [](sim::FaultPlan& f, const Baseline&) {
                     f.FailAddress(dev::FLASH_WINDOW + dev::TRAILER_CAPACITY_OFFSET, 1167, 1);
                   },
                   false, true},
        // A failed handoff of the flash parameter made the agent refuse every
        // command, but only after the first large sector had been erased: the
        // preserved block was lost to a fault long before its erase. (Now the
        // geometry is refused at the failed write.)
        Regression{"FlashParameterWriteFails", "128k",
                   [](sim::FaultPlan& f, const Baseline&) {
                     f.FailAddress(dev::MAILBOX + dev::MB_FLASH_PARAM, 995, 1);
                   },
                   false, true},
        // A failed write of the second sector's target left the first
        // sector's target in the mailbox: the agent programmed the second
        // sector's bytes over the first, preserved block included.
        Regression{"TargetWriteOfTheSecondSectorFails", "128k",
                   [](sim::FaultPlan& f, const Baseline& b) {
                     f.FailRequest(NthRequest(b, sim::RequestKind::WriteWord, dev::MAILBOX + dev::MB_TARGET, 2), 1117);
                   },
                   false, false},
        // (found by the fuzzer) A bit flipped in the one read of the
        // preserved block was written back as the block's content, which the
        // verifier does not read: success was logged over a changed block.
        Regression{"BitFlippedInThePreservedBlockRead", "128k",
                   [](sim::FaultPlan& f, const Baseline&) { f.FlipReadBit(dev::FLASH_WINDOW + 0xC40100, 3, 1); }, false,
                   true}),
    RegressionName);

// What the agent does with the words the host hands it is the agent's own
// matter: one that consumes them (here: every one of them reads 0 once
// written) must not make a sound update fail. The host read two of them back
// once: every large-sector update and every sector were refused.
class AnAgentThatConsumesItsMailboxWords : public ::testing::TestWithParam<const char*> {};

TEST_P(AnAgentThatConsumesItsMailboxWords, StillGetsTheImageWritten) {
  const Baseline baseline = MakeBaseline(*FindSweepCase(GetParam()));
  ASSERT_TRUE(baseline.problem.empty()) << baseline.problem;
  RunSetup setup;
  setup.modem = baseline.modem;
  setup.image = baseline.image;
  setup.initialFlash = baseline.initialFlash;
  const std::uint32_t consumed[] = {dev::MB_GO,     dev::MB_COMMAND,    dev::MB_SLOT_10,     dev::MB_SOURCE,
                                    dev::MB_LENGTH, dev::MB_TARGET,     dev::MB_WAIT_TAG,    dev::MB_FLASH_PARAM,
                                    dev::MB_COMMAND_TAG};
  setup.wordAnswer = [&consumed](std::uint32_t address, std::uint32_t& value) {
    for (std::uint32_t word : consumed)
      if (address == dev::MAILBOX + word) value = 0;
  };
  UpdateRun run(setup);
  run.Execute();
  Expectation expectation;
  expectation.layout = baseline.layout;
  expectation.maxElapsedMs = baseline.elapsedMs + FAULT_WAIT_BOUND_MS;
  EXPECT_EQ(CheckInvariants(run, *baseline.initialFlash, expectation), std::vector<std::string>{}) << run.Outcome().log;
  EXPECT_TRUE(run.Outcome().LoggedSuccess()) << run.Outcome().log;
}

INSTANTIATE_TEST_SUITE_P(Cases, AnAgentThatConsumesItsMailboxWords, ::testing::Values("4k", "64k", "128k"),
                         [](const auto& param) { return std::string("case_") + param.param; });

}  // namespace
}  // namespace reliability
