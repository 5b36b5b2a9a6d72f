// The invariants themselves: a clean update keeps them all, and each kind of
// damage a faulty engine could leave behind is caught by the check meant for
// it (a check that never fires proves nothing).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/image_writer.h"
#include "fault_sweep.h"
#include "invariants.h"

namespace reliability {
namespace {

// Must equal the name the service check uses, because the events searched for and added here are
// matched as whole strings.
const char SERVICE[] = "Lumo Access Service (Modems)";

// One undisturbed update, kept so that a test can spoil a single thing and check again. The
// outcome and the expectation are copies that a damage may edit freely, while flash and host are
// changed in the simulator itself.
struct CleanRun {
  // The lookup is dereferenced unchecked, so caseName must be the name of an existing sweep case.
  explicit CleanRun(const std::string& caseName) : baseline(MakeBaseline(*FindSweepCase(caseName))) {
    RunSetup setup;
    setup.modem = baseline.modem;
    setup.image = baseline.image;
    setup.initialFlash = baseline.initialFlash;
    run = std::make_unique<UpdateRun>(setup);
    run->Execute();
    outcome = run->Outcome();
    // The expected result keeps its default of 0. The time bound is the baseline's own time plus
    // the allowance for fault waits, so an undisturbed run stays within it.
    expectation.layout = baseline.layout;
    expectation.maxElapsedMs = baseline.elapsedMs + FAULT_WAIT_BOUND_MS;
  }
  std::vector<std::string> Check() const {
    return CheckInvariants(run->World(), outcome, *baseline.initialFlash, expectation);
  }
  // The body runs before the members are destroyed, so the simulator's host still exists to take
  // the blocks back.
  ~CleanRun() {
    for (void* block : held) run->World().host.Release(block);
  }
  // Indexed by plain chip offset, without the wrapping the checks apply, so the cases used with it
  // need a chip that reaches beyond the offsets they touch.
  std::vector<std::uint8_t>& Flash() { return run->World().modem->MutableFlash(); }

  Baseline baseline;
  std::unique_ptr<UpdateRun> run;
  RunOutcome outcome;
  Expectation expectation;
  std::vector<void*> held;  // host memory a damage took, given back at the end
};

TEST(Invariants, CleanUpdatesKeepThemAll) {
  for (const SweepCase& c : SweepCases()) {
    CleanRun clean(c.name);
    EXPECT_TRUE(clean.outcome.LoggedSuccess()) << c.name;
    EXPECT_EQ(clean.Check(), std::vector<std::string>{}) << c.name;
    // What the checks look at is there to be looked at.
    const auto& events = clean.run->World().host.events;
    // Without a stop event the service check would pass with nothing to look at. The open count
    // and the two access requests below guard the device and access checks in the same way.
    EXPECT_NE(std::find(events.begin(), events.end(), std::string("stop ") + SERVICE), events.end()) << c.name;
    EXPECT_EQ(clean.outcome.seam.opens, 1) << c.name;
    EXPECT_GE(clean.outcome.seam.access.size(), 2u) << c.name;
  }
}

struct Damage {
  // Also becomes part of the test's name through DamageName, so it must be unique and made of
  // letters and digits.
  const char* name;
  const char* caseName;
  std::function<void(CleanRun&)> apply;
  const char* caught;  // part of the violation expected
};

// Found by GoogleTest through the argument's type; a failing case is then shown by its name and
// not as raw bytes.
void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

std::string DamageName(const ::testing::TestParamInfo<Damage>& info) { return info.param.name; }

class InvariantCatches : public ::testing::TestWithParam<Damage> {};

TEST_P(InvariantCatches, TheDamage) {
  const Damage& damage = GetParam();
  CleanRun clean(damage.caseName);
  damage.apply(clean);
  const std::vector<std::string> violations = clean.Check();
  bool caught = false;
  // One damage may break several rules at once, so it is enough that one of the lines contains the
  // expected text.
  for (const std::string& v : violations) caught = caught || v.find(damage.caught) != std::string::npos;
  EXPECT_TRUE(caught) << "expected a violation with \"" << damage.caught << "\", got " << ::testing::PrintToString(violations);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, InvariantCatches,
    ::testing::Values(
        Damage{"FlashHeaderChanged", "64k", [](CleanRun& r) { r.Flash()[0xFF0004] ^= 1; }, "changed outside the sectors"},
        Damage{"ByteBelowTheImageChanged", "64k", [](CleanRun& r) { r.Flash()[IMAGE_START_OFFSET - 1] ^= 0x80; },
               "changed outside the sectors"},
        Damage{"ByteBehindTheLastSectorChanged", "4k",
               [](CleanRun& r) { r.Flash()[r.baseline.layout.End()] ^= 0x10; }, "changed outside the sectors"},
        Damage{"PreservedBlockChanged", "128k", [](CleanRun& r) { r.Flash()[PRESERVED_BLOCK_OFFSET + 0x1234] ^= 4; },
               "preserved block lost"},
        Damage{"PreservedBlockLossExcusedButUnreported", "128k",
               [](CleanRun& r) {
                 r.Flash()[PRESERVED_BLOCK_OFFSET] ^= 4;
                 r.expectation.preservedLossExcused = true;
               },
               "log does not report"},
        Damage{"ImageByteWrongUnderSuccess", "64k", [](CleanRun& r) { r.Flash()[IMAGE_START_OFFSET + 0x100] ^= 2; },
               "reports success but"},
        Damage{"ImageHeaderWrongUnderSuccess", "128k", [](CleanRun& r) { r.Flash()[IMAGE_START_OFFSET + 4] ^= 1; },
               "reports success but"},
        Damage{"FillWrongUnderSuccess", "64k", [](CleanRun& r) { r.Flash()[r.baseline.layout.End() - 1] = 0; },
               "reports success but"},
        Damage{"FailureWithoutErrorLine", "64k",
               [](CleanRun& r) {
                 r.outcome.log = "Обновление модема...\r\n";
                 r.Flash()[IMAGE_START_OFFSET] ^= 1;
               },
               "holds no error line"},
        Damage{"RunDidNotReturn", "64k", [](CleanRun& r) { r.outcome.returned = false; }, "did not return"},
        Damage{"WrongResult", "64k", [](CleanRun& r) { r.outcome.result = 31; }, "returned 31"},
        Damage{"RunTooLong", "4k", [](CleanRun& r) { r.outcome.elapsedMs = r.expectation.maxElapsedMs + 1; },
               "more than its bound"},
        Damage{"DeviceLeftOpen", "64k", [](CleanRun& r) { r.outcome.seam.closes = 0; }, "closed 0 times"},
        Damage{"StrayClose", "64k", [](CleanRun& r) { r.outcome.seam.strayCloses = 1; }, "was not open"},
        Damage{"NoEndAfterBegin", "64k", [](CleanRun& r) { r.outcome.seam.access.pop_back(); }, "no end request"},
        Damage{"BeginTwiceWithoutEnd", "64k",
               [](CleanRun& r) { r.outcome.seam.access.insert(r.outcome.seam.access.begin(), AccessRequest{true, true}); },
               "no end request"},
        Damage{"ServiceLeftStopped", "64k",
               [](CleanRun& r) { r.run->World().host.events.push_back(std::string("stop ") + SERVICE); },
               "not to start again"},
        Damage{"MemoryStillHeld", "64k",
               [](CleanRun& r) {
                 std::uint32_t error = 0;
                 r.held.push_back(r.run->World().host.Allocate(16, error));
               },
               "allocations are still held"},
        Damage{"JournalLeftBehind", "128k",
               [](CleanRun& r) {
                 sim::HostModel& host = r.run->World().host;
                 host.AddFolder(host.programDataFolder + "\\LumoTarvelUpdate");
               },
               "folder is left on the host"}),
    DamageName);

// The first two fields go into MeantLayout and the last two are the answer worked out by hand.
struct LayoutCase {
  std::uint32_t sectorSize;
  std::uint32_t length;
  std::uint32_t firstSector;
  std::uint32_t sectors;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << "sector 0x" << std::hex << c.sectorSize << ", length 0x" << c.length;
}

class MeantLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MeantLayoutTest, FollowsTheImageWriter) {
  const LayoutCase& c = GetParam();
  const ImageLayout layout = MeantLayout(c.sectorSize, c.length);
  EXPECT_EQ(layout.firstSector, c.firstSector);
  EXPECT_EQ(layout.sectors, c.sectors);
  EXPECT_EQ(layout.largeSectors, c.sectorSize > PRESERVED_BLOCK_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Writer, MeantLayoutTest,
                         ::testing::Values(LayoutCase{0x10000, 0x1EB800, 0xC50000, 31},
                                           LayoutCase{0x10000, 0x2AFFF8, 0xC50000, 43},  // ends at the area end
                                           LayoutCase{0x20000, 0x1EB800, 0xC40000, 16},
                                           LayoutCase{0x20000, 0x1F7FF8, 0xC40000, 17},
                                           LayoutCase{0x1000, 0x1EB800, 0xC50000, 492},
                                           LayoutCase{0x1000, 0xFF8, 0xC50000, 1},        // header and image fill one sector
                                           LayoutCase{0x80000, 0x2AFFF8, 0xC40000, 5}),  // cut by the area end
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           char name[48];
                           std::snprintf(name, sizeof name, "sector_%x_length_%x", param.param.sectorSize,
                                         param.param.length);
                           return std::string(name);
                         });

}  // namespace
}  // namespace reliability
