// Flash geometries the fuzzer found the engine writing by although they do not
// put the image area where the device has it: the writer must refuse them
// before anything is erased, and the run must keep every invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "engine/flash_geometry.h"
#include "fault_sweep.h"
#include "modem/device_map.h"
#include "scenarios.h"

namespace reliability {
namespace {

namespace dev = sim::device;

struct GeometryCase {
  const char* name;
  const char* scenario;
  std::function<void(sim::ModemScenario&)> shape;
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class ImplausibleGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ImplausibleGeometry, IsRefusedBeforeAnyErase) {
  const GeometryCase& c = GetParam();
  RunSetup setup;
  setup.modem = sim::ScenarioModem(c.scenario);
  c.shape(setup.modem);
  setup.image = SweepImage();
  UpdateRun run(setup);
  const std::vector<std::uint8_t> initialFlash = run.World().modem->Flash();
  run.Execute();

  Expectation expectation;
  const FlashGeometry geometry = CurrentFlashGeometry();
  ASSERT_TRUE(IsUsableSectorSize(geometry.SectorSize));
  expectation.layout = MeantLayout(geometry.SectorSize, SWEEP_IMAGE_LENGTH);
  expectation.maxElapsedMs = 30 * 60 * 1000;
  EXPECT_EQ(CheckInvariants(run, initialFlash, expectation), std::vector<std::string>{}) << run.Outcome().log;
  EXPECT_TRUE(run.World().modem->ErasedSectors().empty());
  EXPECT_FALSE(run.Outcome().LoggedSuccess());
}

INSTANTIATE_TEST_SUITE_P(
    Found, ImplausibleGeometry,
    ::testing::Values(
        // An old header whose capacity word is no listed capacity keeps the
        // header's own base word: here 0xBCE00000 with 16 MiB, which put the
        // first sector's erase at 0xA40000.
        GeometryCase{"OldHeaderUnlistedCapacity", "large-sectors",
                     [](sim::ModemScenario& m) { m.trailerCapacity = 0x8000000; }},
        // A new header's base that is not a multiple of its size from the
        // flash view's start moves every sector up by the difference.
        GeometryCase{"NewHeaderBaseOffTheView", "success",
                     [](sim::ModemScenario& m) { m.headerFlashBase = 0xBC100000; }},
        // A new header's size smaller than the image folds every sector onto
        // the same few offsets near the start of the flash.
        GeometryCase{"NewHeaderSizeSmallerThanTheImage", "success",
                     [](sim::ModemScenario& m) { m.headerFlashSize = 0x10000; }},
        // (found by the fuzzer) A new header that tells a smaller flash at
        // the top of the view (2 MiB at 0xBCE00000) on a 16 MiB chip: the
        // sectors went 2 MiB above the image area.
        GeometryCase{"NewHeaderSmallFlashAtTheTopOfTheView", "success",
                     [](sim::ModemScenario& m) {
                       m.headerFlashBase = 0xBCE00000;
                       m.headerFlashSize = 0x200000;
                     }},
        // A base outside the flash view: the erase still takes the low bits
        // of the address, the agent refuses the target.
        GeometryCase{"NewHeaderBaseOutsideTheView", "success",
                     [](sim::ModemScenario& m) { m.headerFlashBase = 0xB0000000; }}),
    [](const auto& param) { return std::string(param.param.name); });

// A trailer word may hold any value, the channel's failed-read value too. A
// word read that truly delivers it was taken for a failed read, and an update
// that the geometry allows was refused.
struct TrailerWordCase {
  const char* name;
  std::uint32_t offset;  // flash offset of the trailer word
  std::function<void(sim::ModemScenario&)> shape;
};

void PrintTo(const TrailerWordCase& c, std::ostream* out) { *out << c.name; }

class TrailerWordHoldingTheFailedReadValue : public ::testing::TestWithParam<TrailerWordCase> {};

TEST_P(TrailerWordHoldingTheFailedReadValue, IsReadLikeAnyOtherAndTheUpdateSucceeds) {
  const TrailerWordCase& c = GetParam();
  RunSetup setup;
  setup.modem = sim::ScenarioModem("success");
  c.shape(setup.modem);
  setup.image = SweepImage();
  auto flash = std::make_shared<std::vector<std::uint8_t>>(sim::BuildFlashContents(setup.modem));
  const std::uint8_t word[4] = {0xDE, 0xAD, 0xBE, 0xAF};  // the flash's own byte order
  std::copy(std::begin(word), std::end(word), flash->data() + c.offset);
  setup.initialFlash = flash;
  UpdateRun run(setup);
  run.Execute();

  Expectation expectation;
  expectation.layout = MeantLayout(DEFAULT_SECTOR_SIZE, SWEEP_IMAGE_LENGTH);
  expectation.maxElapsedMs = 30 * 60 * 1000;
  EXPECT_EQ(CheckInvariants(run, *flash, expectation), std::vector<std::string>{}) << run.Outcome().log;
  EXPECT_TRUE(run.Outcome().LoggedSuccess()) << run.Outcome().log;
  const FlashGeometry geometry = CurrentFlashGeometry();
  EXPECT_EQ(geometry.SectorSize, DEFAULT_SECTOR_SIZE);
  EXPECT_EQ(geometry.FlashSize, 0x1000000u);
}

INSTANTIATE_TEST_SUITE_P(
    Words, TrailerWordHoldingTheFailedReadValue,
    ::testing::Values(
        // No geometry tag: the mark word decides, and this is no mark.
        TrailerWordCase{"SectorMark", dev::TRAILER_MARK_OFFSET,
                        [](sim::ModemScenario& m) {
                          m.geometryTag = false;
                          m.headerSectorSize = 0x40000;
                        }},
        // An old header: an unlisted capacity keeps the header's base (the
        // view's own here) and caps the size.
        TrailerWordCase{"Capacity", dev::TRAILER_CAPACITY_OFFSET,
                        [](sim::ModemScenario& m) {
                          m.headerVersion = 0x10001;
                          m.headerFlashSize = 0x200000;
                        }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace reliability
