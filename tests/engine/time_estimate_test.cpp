// The time estimate: its arithmetic over synthetic timelines (pauses and
// requests of a chosen cost laid out on the virtual clock around the
// estimate's hooks), the posts that frame every run, the counts it takes
// from the writer and the verifier, and how close it comes to the truth over
// whole updates against the modem model, with requests of 0, 30 and 160 us.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "engine/pauses.h"
#include "engine/time_estimate.h"
#include "host/firmware_package.h"
#include "model_fixture.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "support/time_estimate_run.h"

namespace {

constexpr std::uint32_t kShippedLength = 0x1EB800;

// ---- synthetic timelines ------------------------------------------------------

// A register that the timelines' requests read.
constexpr std::uint32_t kProbe = 0xAF00F000;
// The read-back the timelines plan: sectors of 4 KiB over an image of 1 MiB,
// 257 sectors of 258 requests.
constexpr std::uint32_t kReadBackSectorSize = 0x1000;
constexpr std::uint32_t kReadBackImageLength = 0x100000 - 8;

struct Timeline {
  const char* name;
  std::uint32_t sectors;                // written
  std::vector<std::uint32_t> pausesMs;  // of each written sector, in turn
  std::uint32_t firstSectorExtraMs;     // the first sector's wait for the agent
  std::uint32_t requestsPerSector;      // written sectors
  std::uint32_t writeCostUs;
  std::uint32_t readCostUs;
  std::uint32_t pauseDivisor;  // pauses take this fraction of their time (a scaled-down test build)
  bool exact;                  // every estimate from the second sector on is the truth
};

// Sleeps that pass only a part of their time, as in the simulator build of
// the program under LUMO_SIM_TIME_DIVISOR.
std::uint32_t g_pauseDivisor = 1;
void DividedSleep(std::uint32_t milliseconds) {
  SimPlatformAttached()->clock.AdvanceUs(std::uint64_t{milliseconds} * 1000 / g_pauseDivisor);
}

class TimelineTest : public EngineTest, public ::testing::WithParamInterface<Timeline> {
 protected:
  TimelineTest() {
    Plain(kProbe, 0, "probe");
    FlashGeometrySetForTests({kReadBackSectorSize, 0xBC000000, 0x1000000});
    FirmwareImage.length = kReadBackImageLength;
  }
  ~TimelineTest() override { PlatformInstall(nullptr); }

  static void Requests(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) ReadRegister(kProbe);
  }

  // The run as the estimate's hooks see it: a preparation of its own pace,
  // the writing, then the read-back the verifier would plan.
  static void Run(void* context) {
    auto* test = static_cast<TimelineTest*>(context);
    const Timeline& t = test->timeline;
    EstimateRunStarts();
    Pause(700);
    Requests(300);
    EstimateWritingStarts(t.sectors);
    for (std::uint32_t sector = 0; sector < t.sectors; ++sector) {
      if (sector == 0) Pause(t.firstSectorExtraMs);
      Pause(t.pausesMs[sector % t.pausesMs.size()]);
      Requests(t.requestsPerSector);
      EstimateSectorWritten();
    }
    const ReadBackPlan plan = PlannedReadBack();
    test->world->driver.SetRequestCostUs(t.readCostUs);
    EstimateReadBackStarts(plan.sectors, plan.requestsPerSector);
    for (std::uint32_t sector = 0; sector < plan.sectors; ++sector) {
      Requests(plan.requestsPerSector);
      EstimateSectorRead();
    }
    EstimateRunEnds();
  }

  EstimatedRun Record(const Timeline& t) {
    timeline = t;
    Open();
    world->driver.SetRecording(false);
    world->driver.SetRequestCostUs(t.writeCostUs);
    g_pauseDivisor = t.pauseDivisor;
    divided = SimPlatformApi();
    divided.sleep = DividedSleep;
    PlatformInstall(&divided);
    return RecordRunTimes(Run, this);
  }

  Timeline timeline;
  PlatformApi divided{};
};

TEST_P(TimelineTest, FollowsThePaceOfTheWritingAndPredictsTheReadBack) {
  const Timeline& t = GetParam();
  const EstimatedRun run = Record(t);
  const ReadBackPlan plan = PlannedReadBack();
  ASSERT_EQ(plan.sectors, 257u);
  ASSERT_EQ(plan.requestsPerSector, 258u);

  // The start, one post per sector written, the read-back's start, one per
  // sector read, the end.
  ASSERT_EQ(run.posts.size(), 1 + t.sectors + 1 + plan.sectors + 1);
  EXPECT_EQ(run.posts.front().atUs, 0u);
  EXPECT_EQ(run.posts.front().leftMs, RUN_TIME_UNKNOWN) << "no estimate before a sector is written";
  EXPECT_EQ(run.posts.back().leftMs, RUN_TIME_ENDED);
  for (const TimedRunPost& post : run.posts) EXPECT_EQ(post.elapsedMs, post.atUs / 1000);

  if (t.exact) {
    for (std::size_t i = 2; i + 1 < run.posts.size(); ++i) {
      const TimedRunPost& post = run.posts[i];
      const double truthMs = static_cast<double>(run.durationUs - post.atUs) / 1000;
      EXPECT_NEAR(post.leftMs, truthMs, 1.0) << "post " << i << " of " << run.posts.size();
    }
  }
  const WorstError worst = WorstErrorFrom(run, 0.10);
  EXPECT_LE(std::fabs(worst.error), 0.20) << "at " << worst.atUs << " us of " << run.durationUs;
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, TimelineTest,
    ::testing::Values(
        Timeline{"PausesAlone", 30, {1500}, 0, 0, 0, 0, 1, true},
        Timeline{"RequestsOf160us", 30, {1400}, 0, 40, 160, 160, 1, true},
        // 210 us of requests per sector: a millisecond clock would see none.
        Timeline{"RequestsOf30usAddUpBelowAMillisecond", 30, {1400}, 0, 7, 30, 30, 1, true},
        // Counted by their nominal length, the pauses would leave no time
        // for the requests, and the read-back would be predicted to take none.
        Timeline{"PausesScaledDownToATenth", 30, {1400}, 0, 40, 160, 160, 10, true},
        Timeline{"TheFirstSectorWaitsForTheAgent", 30, {1500}, 400, 40, 160, 160, 1, true},
        // Within a quarter of their mean, as erase and programming times spread.
        Timeline{"SectorsOfUnevenLength", 30, {1300, 1700, 1500, 1900, 1100, 1600}, 0, 40, 160, 160, 1, false}),
    [](const auto& param) { return std::string(param.param.name); });

// A read-back slower than the writing's requests predicted: the estimate
// starts from the prediction and moves to the read-back's own pace over its
// first sectors, without jumping there at once.
TEST_F(TimelineTest, AReadBackSlowerThanPredictedTakesOverItsOwnPace) {
  const Timeline t{"", 30, {1400}, 0, 40, 100, 200, 1, false};
  const EstimatedRun run = Record(t);
  const std::size_t readBackStart = 1 + t.sectors;
  const std::size_t sectors = PlannedReadBack().sectors;
  auto missUs = [&](std::size_t k) {  // after k sectors read
    const TimedRunPost& post = run.posts[readBackStart + k];
    return post.leftMs * 1000.0 - static_cast<double>(run.durationUs - post.atUs);
  };
  auto error = [&](std::size_t k) {
    return missUs(k) / static_cast<double>(run.durationUs - run.posts[readBackStart + k].atUs);
  };
  EXPECT_NEAR(error(0), -0.5, 0.01) << "the prediction: half the real time";
  EXPECT_LT(error(1), -0.1) << "the first sector read does not replace the prediction at once";
  for (std::size_t k = 1; k < sectors; ++k)
    ASSERT_LE(std::fabs(missUs(k)), std::fabs(missUs(k - 1)) + 1000) << "sectors read: " << k;
  EXPECT_LT(std::fabs(error(sectors / 10)), 0.05);
}

// Outside a run nothing is posted, so that the stages called one by one (as
// the tests and the benchmarks do) tell the dialog nothing.
TEST_F(TimelineTest, OutsideARunTheHooksPostNothing) {
  Open();
  EstimateWritingStarts(3);
  EstimateSectorWritten();
  EstimateReadBackStarts(2, 258);
  EstimateSectorRead();
  EstimateRunEnds();
  EXPECT_TRUE(dialog.times.empty());
  EstimateRunStarts();
  EstimateRunEnds();
  EstimateSectorWritten();
  EstimateRunEnds();
  EXPECT_EQ(dialog.times, (std::vector<RunTimePost>{{0, RUN_TIME_UNKNOWN}, {0, RUN_TIME_ENDED}}));
}

// ---- the counts the estimate takes from the writer and the verifier ------------

struct SectorCountCase {
  std::uint32_t firstSector;
  std::uint32_t sectorSize;
  std::uint32_t length;
  std::uint32_t sectors;
};

class SectorsToWriteCase : public ::testing::TestWithParam<SectorCountCase> {};

TEST_P(SectorsToWriteCase, CountsUpToTheImageEndWithinTheArea) {
  const SectorCountCase& c = GetParam();
  EXPECT_EQ(SectorsToWrite(c.firstSector, c.sectorSize, c.length), c.sectors);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SectorsToWriteCase,
                         ::testing::Values(SectorCountCase{0xC50000, 0x10000, kShippedLength, 31},
                                           SectorCountCase{0xC50000, 0x10000, 0x2AFFF8, 43},
                                           SectorCountCase{0xC50000, 0x1000, kShippedLength, 492},
                                           SectorCountCase{0xC40000, 0x20000, kShippedLength, 16},
                                           SectorCountCase{0xC40000, 0x20000, 0x1F7FF8, 17},
                                           // Cut at the area's end after five of six.
                                           SectorCountCase{0xC40000, 0x80000, 0x2AFFF8, 5},
                                           // The first sector always goes.
                                           SectorCountCase{0xF00000, 0x10000, 0x100000, 1}));

struct StageCountCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t sectorSize;
};

class StageCountTest : public ModelTest, public ::testing::WithParamInterface<StageCountCase> {};

TEST_P(StageCountTest, AreWhatTheWriterAndTheVerifierDo) {
  const StageCountCase& c = GetParam();
  sim::ModemScenario scenario;
  scenario.eraseSize = c.sectorSize;
  SetUpModem(scenario, TestImage(c.length));
  Prepare();
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  PrepareChip();
  ASSERT_EQ(LoadFlashAgent(), 1);
  ASSERT_EQ(WriteImage(), 0);
  const std::uint32_t first = c.sectorSize > PRESERVED_BLOCK_SIZE ? PRESERVED_BLOCK_OFFSET : IMAGE_START_OFFSET;
  EXPECT_EQ(world->modem->ErasedSectors().size(), SectorsToWrite(first, c.sectorSize, c.length));

  const ReadBackPlan plan = PlannedReadBack();
  const std::uint64_t before = world->driver.RequestCount();
  dialog.progress.clear();
  VerifyImage();
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(world->driver.RequestCount() - before, std::uint64_t{plan.sectors} * plan.requestsPerSector);
  EXPECT_EQ(dialog.ProgressRange(), static_cast<std::int32_t>(plan.sectors));
}

INSTANTIATE_TEST_SUITE_P(Images, StageCountTest,
                         ::testing::Values(StageCountCase{"Shipped4K", kShippedLength, 0x1000},
                                           StageCountCase{"Shipped64K", kShippedLength, 0x10000},
                                           StageCountCase{"Shipped128K", kShippedLength, 0x20000},
                                           StageCountCase{"Shipped256K", kShippedLength, 0x40000},
                                           // The header and image end on a sector's end: one more read.
                                           StageCountCase{"Longest64K", IMAGE_MAX_LENGTH, 0x10000}),
                         [](const auto& param) { return std::string(param.param.name); });

class FlashReadCount : public EngineTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(FlashReadCount, IsWhatAPreparedReadSends) {
  world->space.MapRam(FLASH_WINDOW, 0x1000000, "flash-window");
  Plain(FLASH_WINDOW_CONTROL, 0x3061, "window-control");
  Open();
  std::vector<unsigned char> buffer(GetParam() + 16);
  PrepareFlashRead();
  ReadFlash(buffer.data(), 0x100, GetParam());
  EXPECT_EQ(Requests().size(), FlashReadRequestCount(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FlashReadCount, ::testing::Values(0u, 8u, 16u, 20u, 4096u, 5000u, 0x10000u));

// ---- whole updates --------------------------------------------------------------

struct FrameCase {
  const char* name;
  const char* scenario;
  bool withoutImage;
  std::size_t posts;  // 1 + sectors written + 1 + sectors read + 1, or 2 without writing
};

class RunFrame : public ModelTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(RunFrame, StartsWithoutAnEstimateAndEndsWithTheRunsEnd) {
  const FrameCase& c = GetParam();
  image = TestImage(kShippedLength);
  sim::SetUpStandardHost(*world, image);
  ASSERT_TRUE(sim::ApplyScenario(c.scenario, *world));
  if (c.withoutImage) world->host.image.reset();
  world->driver.SetRequestCostUs(30);
  const EstimatedRun run = RunUpdateRecordingTimes();
  ASSERT_EQ(run.posts.size(), c.posts);
  EXPECT_EQ(run.posts.front().atUs, 0u);
  EXPECT_EQ(run.posts.front().leftMs, RUN_TIME_UNKNOWN);
  EXPECT_EQ(run.posts.back().leftMs, RUN_TIME_ENDED);
  EXPECT_EQ(run.posts.back().elapsedMs, run.durationUs / 1000);
  for (std::size_t i = 1; i + 1 < run.posts.size(); ++i) {
    EXPECT_GE(run.posts[i].leftMs, 0) << i;
    EXPECT_GE(run.posts[i].elapsedMs, run.posts[i - 1].elapsedMs) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunFrame,
    ::testing::Values(FrameCase{"Updated64K", "success", false, 1 + 31 + 1 + 31 + 1},
                      FrameCase{"Updated4K", "small-sectors", false, 1 + 492 + 1 + 492 + 1},
                      FrameCase{"Updated128K", "large-sectors", false, 1 + 16 + 1 + 16 + 1},
                      // Every sector fails from the fifth on; the read-back follows all the same.
                      FrameCase{"CrashWhileWriting", "crash", false, 1 + 31 + 1 + 31 + 1},
                      FrameCase{"NoFirmware", "success", true, 2},
                      FrameCase{"NoModem", "no-modem", false, 2},
                      FrameCase{"WrongMagic", "wrong-magic", false, 2}),
    [](const auto& param) { return std::string(param.param.name); });

// The goal: from a tenth of the run on, the time left shown is within 20 % of
// the true time left (within a second in the last five seconds), measured as
// tests/support/time_estimate_run.h says.
struct AccuracyCase {
  const char* name;
  const char* scenario;
  std::uint32_t requestCostUs;
};

class EstimateAccuracy : public ModelTest, public ::testing::WithParamInterface<AccuracyCase> {};

TEST_P(EstimateAccuracy, IsWithinAFifthOfTheTimeLeftFromATenthOfTheRunOn) {
  const AccuracyCase& c = GetParam();
  image = TestImage(kShippedLength);
  sim::SetUpStandardHost(*world, image);
  ASSERT_TRUE(sim::ApplyScenario(c.scenario, *world));
  world->driver.SetRecording(false);
  world->driver.SetRequestCostUs(c.requestCostUs);
  const EstimatedRun run = RunUpdateRecordingTimes();
  ASSERT_TRUE(run.updated);
  const WorstError worst = WorstErrorFrom(run, 0.10);
  EXPECT_LE(std::fabs(worst.error), 0.20)
      << "error " << worst.error << " at " << worst.atUs << " us of " << run.durationUs << " us";
}

INSTANTIATE_TEST_SUITE_P(
    Updates, EstimateAccuracy,
    ::testing::Values(AccuracyCase{"Sectors64KFreeRequests", "success", 0},
                      AccuracyCase{"Sectors64KRequestsOf30us", "success", 30},
                      AccuracyCase{"Sectors64KRequestsOf160us", "success", 160},
                      AccuracyCase{"Sectors4KFreeRequests", "small-sectors", 0},
                      AccuracyCase{"Sectors4KRequestsOf30us", "small-sectors", 30},
                      AccuracyCase{"Sectors4KRequestsOf160us", "small-sectors", 160},
                      AccuracyCase{"Sectors128KFreeRequests", "large-sectors", 0},
                      AccuracyCase{"Sectors128KRequestsOf30us", "large-sectors", 30},
                      AccuracyCase{"Sectors128KRequestsOf160us", "large-sectors", 160}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
