// The named scenarios, each run through the program's documented update
// sequence: the good ones end with the image in flash and nothing else
// changed, the faulty ones fail the way the device would make them fail. And
// single deviations from the sequence, each of which must cost the update.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "modem_fixture.h"
#include "platform/platform.h"
#include "reference_update.h"
#include "scenarios.h"
#include "simulator.h"

namespace {

// Checks what RunReferenceUpdate reports against what the simulated modem holds afterwards, so a
// result that merely claims success is not enough. A typical case builds a named scenario, runs
// Update with the fixture's image, then looks at the sector counts, the checksums and the flash.
// ExpectedFlash works out the right contents from the modem's initial flash, and FirstDifference
// reduces the comparison to one readable offset. The scenario has to be built before Update,
// because the sequence needs an open device with chip access begun. The ScenarioTable tests run no
// update: they hold the scenario list against the README, the fuzzer's seeds and the open errors.
constexpr std::uint32_t kShippedLength = 0x1EB800;

// The flash as the program means to leave it: header and image from 0xC50000,
// 0xFF to the end of the last sector written, everything else as it was.
std::vector<std::uint8_t> ExpectedFlash(const sim::Modem& modem,
                                        const std::vector<std::uint8_t>& image,
                                        std::uint32_t sectorSize) {
  // Starting from the modem's own initial contents makes a stray change outside the written
  // sectors show up as a difference.
  std::vector<std::uint8_t> flash = modem.InitialFlash();
  const auto length = static_cast<std::uint32_t>(image.size());
  // 0xC50000 is not a multiple of 0x20000, so sectors above 64 KiB begin at 0xC40000 and take in
  // the block before the header.
  const std::uint32_t start = sectorSize > 0x10000 ? 0xC40000 : 0xC50000;
  // Rounds up to whole sectors, counting the 8 header bytes and, for large sectors, the 0x10000
  // bytes ahead of the header. The shipped length with 0x10000 sectors gives 0x1EB808 bytes, so 31
  // sectors; with 0x20000 sectors it gives 0x1FB808 bytes, so 16. Both end at 0xE40000.
  const std::uint32_t end = start + (0xC50008 - start + length + sectorSize - 1) / sectorSize * sectorSize;
  // Fills from 0xC50000 even when start is 0xC40000, so the block before the header is expected to
  // keep its old bytes. The fill must come before the copies, which overwrite its front part.
  std::fill(flash.data() + 0xC50000, flash.data() + end, std::uint8_t{0xFF});
  // The length is stored low byte first: 0x1EB800 becomes 00 B8 1E 00.
  const std::uint8_t header[8] = {0xED, 0xAC, 0xDF, 0xBA,
                                  static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  std::copy(header, header + 8, flash.begin() + 0xC50000);
  std::copy(image.begin(), image.end(), flash.begin() + 0xC50008);
  return flash;
}

// Walks both buffers together and stops at the first unequal pair. The walk is bounded by a alone,
// so b must be at least as long, and extra bytes at the end of b go unnoticed. Callers compare the
// result with "none", which makes a failure print one offset and two bytes, not a dump of the
// whole flash.
std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const auto where = std::mismatch(a.begin(), a.end(), b.begin());
  if (where.first == a.end()) return "none";
  char text[64];
  std::snprintf(text, sizeof text, "flash offset 0x%zX: 0x%02X, expected 0x%02X",
                static_cast<std::size_t>(where.first - a.begin()), *where.first, *where.second);
  return text;
}

// Adds the image and the call into the reference sequence to the modem fixture. GoogleTest makes a
// new fixture object for each test, so a change to the image in one test does not reach the next.
class ScenarioTest : public ModemFixture {
 protected:
  ReferenceResult Update(Deviation deviation = Deviation::None) {
    return RunReferenceUpdate(image, MakeAgentBytes(), deviation);
  }
  std::vector<std::uint8_t> image = MakeImageBytes(kShippedLength);
};

// The file's bytes, or nothing when it cannot be read (a Windows build run
// where the source tree is not at the same path).
std::string ReadSourceFile(const std::string& relative) {
  // Binary mode keeps the bytes as stored, which matters for the seeds, whose first byte is used
  // as a number. A file that fails to open yields an empty string, the same as an empty file.
  std::ifstream file(std::string(UPDATER_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names in backticks of the README's table of scenarios, in its order.
std::vector<std::string> ReadmeScenarioNames(const std::string& readme) {
  std::vector<std::string> names;
  // Without the heading the list stays empty, which the caller sees as a mismatch and not as a
  // reason to skip.
  std::size_t at = readme.find("| scenario | what it is |");
  if (at == std::string::npos) return names;
  at = readme.find('\n', at);
  // Here at is the newline before the row being read. The walk ends at the first line that does
  // not begin with a bar, or at the end of the text.
  for (std::size_t next; at != std::string::npos && readme.compare(at + 1, 1, "|") == 0; at = next) {
    next = readme.find('\n', at + 1);
    const std::string row = readme.substr(at + 1, next - at - 1);
    // The search starts at 1 to step over the row's leading bar, so this is the end of the first
    // cell. Backticks in the description cell are thereby left out.
    const std::size_t cellEnd = row.find('|', 1);
    // One cell may hold several names: "| `a`, `b` | text |" adds a and then b. The dashes under
    // the heading hold no backtick and add nothing.
    for (std::size_t open = row.find('`'); open < cellEnd; open = row.find('`', open)) {
      const std::size_t close = row.find('`', open + 1);
      names.push_back(row.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return names;
}

TEST(ScenarioTable, TheReadmeListsEveryScenarioInTheTablesOrder) {
  const std::string readme = ReadSourceFile("README.md");
  if (readme.empty()) GTEST_SKIP() << "the source tree is not readable from here";
  EXPECT_EQ(ReadmeScenarioNames(readme), sim::ScenarioNames());
}

// The fuzzer picks its modem by the input's first byte among the scenarios
// that open; each scenario-NAME seed must still pick NAME.
TEST(ScenarioTable, TheFuzzersSeedsPickTheScenariosTheyAreNamedAfter) {
  const std::vector<std::string>& modems = sim::OpeningScenarioNames();
  // Must stop the test here, since the size is the divisor of the modulo below.
  ASSERT_FALSE(modems.empty());
  int seeds = 0;
  for (const std::string& name : sim::ScenarioNames()) {
    const std::string seed = ReadSourceFile("tests/fuzz/corpus/scenario-" + name);
    if (sim::ScenarioOpenError(name) != 0) {
      // A leftover seed for a scenario that does not open would be named after a modem the fuzzer
      // cannot choose.
      EXPECT_TRUE(seed.empty()) << name << " does not open: the fuzzer cannot pick it";
      continue;
    }
    // A missing seed is passed over for now and caught by the count after the loop.
    if (seed.empty()) continue;
    ++seeds;
    // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xFF would be -1 and turn
    // into a huge number before the modulo, picking a different scenario.
    EXPECT_EQ(modems[static_cast<unsigned char>(seed[0]) % modems.size()], name) << "corpus/scenario-" << name;
  }
  // No seed at all is taken as an unreadable source tree and skips; a corpus with some seeds
  // missing goes on to fail the count.
  if (seeds == 0) GTEST_SKIP() << "the seed corpus is not readable from here";
  EXPECT_EQ(seeds, static_cast<int>(modems.size())) << "a seed for every scenario the fuzzer can pick";
}

TEST(ScenarioTable, OpenRefusalsAreTheScenariosWithAnOpenError) {
  for (const std::string& name : sim::ScenarioNames()) {
    // The begin and end iterators come from separate calls, so the search relies on both calls
    // giving the same list.
    const bool opens = std::find(sim::OpeningScenarioNames().begin(), sim::OpeningScenarioNames().end(), name) !=
                       sim::OpeningScenarioNames().end();
    EXPECT_EQ(opens, sim::ScenarioOpenError(name) == 0) << name;
  }
  EXPECT_EQ(sim::ScenarioOpenError("no-modem"), 2u);
  EXPECT_EQ(sim::ScenarioOpenError("modem-busy"), 5u);
  EXPECT_EQ(sim::ScenarioOpenError("old-driver"), 50u);
}

TEST_F(ScenarioTest, EveryNamedScenarioAppliesAndSaysWhatItIs) {
  ASSERT_FALSE(sim::ScenarioNames().empty());
  for (const std::string& name : sim::ScenarioNames()) {
    EXPECT_FALSE(sim::ScenarioDescription(name).empty()) << name;
    EXPECT_TRUE(sim::ApplyScenario(name, *world)) << name;  // each replaces the one before
    ASSERT_NE(world->modem, nullptr);
  }
  // An unknown name is refused by the return value, and its description is empty. That is why the
  // loop above insists on a non-empty description for the listed names.
  EXPECT_FALSE(sim::ApplyScenario("no-such-scenario", *world));
  EXPECT_EQ(sim::ScenarioDescription("no-such-scenario"), "");
}

TEST_F(ScenarioTest, TheStandardHostIsWhatTheProgramLooksFor) {
  sim::SetUpStandardHost(*world, image);
  EXPECT_TRUE(world->host.HasFile("C:\\WINDOWS\\system32\\drivers\\macxvi200.bin"));
  // Checked first and fatally, because the indexing below would insert a default entry if the
  // service were absent.
  ASSERT_EQ(world->host.services.count("Lumo Access Service (Modems)"), 1u);
  EXPECT_EQ(world->host.services["Lumo Access Service (Modems)"].state,
            sim::HostModel::ServiceState::Running);
  ASSERT_TRUE(world->host.image.has_value());
  EXPECT_EQ(*world->host.image, image);
}

struct OpenCase {
  const char* name;
  std::uint32_t error;
};

class OpenErrorTest : public ScenarioTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenErrorTest, TheDeviceDoesNotOpen) {
  // Applies the scenario and leaves the opening to the test, since OpenDevice is the call being
  // examined.
  ASSERT_TRUE(sim::ApplyScenario(GetParam().name, *world));
  EXPECT_EQ(OpenDevice(), -1);
  // Read straight after the failed open, before another platform call can replace the error.
  EXPECT_EQ(Platform().lastError(), GetParam().error);
  EXPECT_EQ(world->modem->Flash(), world->modem->InitialFlash());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, OpenErrorTest,
                         ::testing::Values(OpenCase{"no-modem", 2}, OpenCase{"modem-busy", 5},
                                           OpenCase{"old-driver", 50}),
                         [](const auto& param) { return CaseName(param.param.name); });

struct GoodCase {
  const char* name;
  std::uint32_t sectorSize;  // what the header rules must settle
  std::uint32_t sectors;     // sectors written
  bool download;
};

class GoodScenarioTest : public ScenarioTest, public ::testing::WithParamInterface<GoodCase> {};

// Completed sectors and erased sectors must both equal the expected count, so a sector erased
// twice or one erased beyond the image fails even if the final bytes happen to match. The flash
// comparison then covers the bytes outside the written range as well.
TEST_P(GoodScenarioTest, TheProgramsSequenceLeavesTheImageAndNothingElse) {
  const GoodCase& c = GetParam();
  BuildNamed(c.name);
  const ReferenceResult result = Update();
  EXPECT_EQ(result.sectorSize, c.sectorSize);
  EXPECT_EQ(result.agentPresent, !c.download);
  EXPECT_EQ(result.sectorsCompleted, c.sectors);
  EXPECT_TRUE(result.Verified()) << std::hex << result.expectedCrc << " " << result.flashCrc;
  EXPECT_EQ(modem().ErasedSectors().size(), c.sectors);
  const std::vector<std::uint8_t> expected = ExpectedFlash(modem(), image, c.sectorSize);
  EXPECT_EQ(FirstDifference(modem().Flash(), expected), "none");
}

const GoodCase kGoodCases[] = {
    {"success", 0x10000, 31, true},
    {"agent-present", 0x10000, 31, false},
    {"small-sectors", 0x1000, 492, true},
    {"large-sectors", 0x20000, 16, true},
    {"interrupted-no-copy", 0x20000, 16, true},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, GoodScenarioTest, ::testing::ValuesIn(kGoodCases),
                         [](const auto& param) { return CaseName(param.param.name); });

// The table above is kept by hand: a scenario of the table whose update
// succeeds must have its expectations there.
class OpeningScenario : public ScenarioTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OpeningScenario, ThatUpdatesTheModemHasItsExpectations) {
  BuildNamed(GetParam());
  if (!Update().Verified()) return;
  EXPECT_TRUE(std::any_of(std::begin(kGoodCases), std::end(kGoodCases),
                          [](const GoodCase& c) { return GetParam() == c.name; }))
      << "the scenario " << GetParam() << " updates the modem: add its expectations to kGoodCases";
}

INSTANTIATE_TEST_SUITE_P(Table, OpeningScenario, ::testing::ValuesIn(sim::OpeningScenarioNames()),
                         [](const auto& param) { return CaseName(param.param); });

// The first 128 KiB sector spans 0xC40000 to 0xC5FFFF while the header begins at 0xC50000. Erasing
// it wipes the 64 KiB in front, so those bytes have to be written back along with the new data.
TEST_F(ScenarioTest, LargeSectorsKeepThePreservedBlock) {
  BuildNamed("large-sectors");
  const std::vector<std::uint8_t> before = modem().InitialFlash();
  ASSERT_TRUE(Update().Verified());
  const auto& flash = modem().Flash();
  EXPECT_TRUE(std::equal(flash.begin() + 0xC40000, flash.begin() + 0xC50000, before.begin() + 0xC40000));
  EXPECT_EQ(modem().ErasedSectors().front(), 0xC40000u);
  // Guards the comparison above: had the block been all 0xFF, an erase without any restoring would
  // pass it too.
  EXPECT_NE(std::count(before.begin() + 0xC40000, before.begin() + 0xC50000, std::uint8_t{0xFF}),
            0x10000) << "the block held something worth keeping";
}

TEST_F(ScenarioTest, WrongMagicEndsBeforeTheFlashIsTouched) {
  BuildNamed("wrong-magic");
  const ReferenceResult result = Update();
  EXPECT_EQ(result.geometry, -1);
  EXPECT_EQ(result.magic, 0xBECEF0A5u);
  // Protection still being on shows that the run ended before the unprotect step, not just before
  // the first erase.
  EXPECT_TRUE(modem().FlashProtected());
  EXPECT_EQ(modem().Flash(), modem().InitialFlash());
}

TEST_F(ScenarioTest, ACorruptedAgentReadsBackWrongAndDoesNotStart) {
  BuildNamed("agent-corrupted");
  const ReferenceResult result = Update();
  EXPECT_FALSE(result.agentLoaded);
  // The offset is also 0 when nothing mismatched, so agentLoaded is what tells failure; 0x11 then
  // pins the exact byte.
  EXPECT_EQ(result.mismatchOffset, 0x11u);
  EXPECT_FALSE(modem().AgentRunning());
  EXPECT_TRUE(modem().ErasedSectors().empty());
}

TEST_F(ScenarioTest, TheCrashHitsTheFifthCommandAndEveryLaterSectorSeesIt) {
  BuildNamed("crash");
  const ReferenceResult result = Update();
  EXPECT_TRUE(result.crashSeen);
  EXPECT_EQ(result.sectorsCompleted, 4u);
  // The crashing command counts as posted but not as completed, hence 5 against 4.
  EXPECT_EQ(result.sectorsPosted, 5u) << "later sectors end in the ready poll";
  EXPECT_EQ(modem().Commands(), 5u);
  EXPECT_TRUE(modem().AgentCrashed());
  EXPECT_FALSE(result.Verified());
  const auto& flash = modem().Flash();
  // The fifth sector begins at 0xC50000 + 4 * 0x10000 = 0xC90000, so its second half is 0xC98000
  // to 0xC9FFFF, 0x8000 bytes.
  EXPECT_EQ(std::count(flash.begin() + 0xC98000, flash.begin() + 0xCA0000, std::uint8_t{0xFF}), 0x8000)
      << "the fifth sector holds half its data, then erased bytes";
}

TEST_F(ScenarioTest, AHangingAgentNeverFinishesTheThirdCommand) {
  BuildNamed("agent-hang");
  const ReferenceResult result = Update();
  // The reference run's waits are bounded, so the hang comes back as a flag and the test still
  // ends.
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.sectorsCompleted, 2u);
  EXPECT_EQ(result.sectorsPosted, 3u);
  EXPECT_FALSE(result.crashSeen);
  EXPECT_FALSE(result.Verified());
}

TEST_F(ScenarioTest, UnplugFailsEverythingAfterTheTenthCommandIsPosted) {
  BuildNamed("unplug");
  world->driver.SetRecording(false);
  const ReferenceResult result = Update();
  EXPECT_EQ(result.sectorsCompleted, 9u);
  // The modem counts nine commands although a tenth was posted, unlike the crash scenario, where
  // the failing command is counted.
  EXPECT_EQ(modem().Commands(), 9u);
  EXPECT_TRUE(modem().Unplugged());
  EXPECT_FALSE(result.Verified());
  // Ending chip access fails as well once the modem is gone, and the error must be read before any
  // further call.
  EXPECT_EQ(EndChipAccess(), 0);
  EXPECT_EQ(Platform().lastError(), 1167u);
}

TEST_F(ScenarioTest, AWeakCellMakesTheChecksumDifferThoughTheImageIsInFlash) {
  BuildNamed("flash-bitflip");
  const ReferenceResult result = Update();
  EXPECT_EQ(result.sectorsCompleted, 31u);
  EXPECT_NE(result.flashCrc, result.expectedCrc);
  // The stored bytes are right, so the checksum differs because of what the read-back returned,
  // not because of bad programming.
  EXPECT_EQ(FirstDifference(modem().Flash(), ExpectedFlash(modem(), image, 0x10000)), "none");
}

// The large-sector modem as an update cut short between its first sector's
// erase and its programming left it: the whole first sector erased (the
// modem's own data, the image header, the old image's first bytes), every
// other byte as the healthy modem of the model has it.
TEST_F(ScenarioTest, InterruptedNoCopyHasItsFirstSectorErasedAndNothingElseChanged) {
  std::vector<std::uint8_t> expected = sim::BuildFlashContents(sim::ScenarioModem("large-sectors"));
  ASSERT_NE(std::count(expected.begin() + 0xC40000, expected.begin() + 0xC60000, std::uint8_t{0xFF}), 0x20000);
  ASSERT_EQ(expected[0xC50000], 0xED) << "the healthy modem holds the old firmware's image header";
  std::fill(expected.begin() + 0xC40000, expected.begin() + 0xC60000, std::uint8_t{0xFF});
  BuildNamed("interrupted-no-copy");
  EXPECT_EQ(FirstDifference(modem().InitialFlash(), expected), "none");
  EXPECT_EQ(modem().Flash(), modem().InitialFlash());
  EXPECT_EQ(sim::ScenarioModem("interrupted-no-copy").eraseSize, 0x20000u);
}

// ---- one step of the sequence done wrong -------------------------------------------

struct DeviationCase {
  const char* what;
  Deviation deviation;
  const char* scenario;
  bool imageInFlash;  // the flash holds it and only the read-back is wrong
};

class DeviationTest : public ScenarioTest, public ::testing::WithParamInterface<DeviationCase> {};

// Looks at the flash as well as the verdict. A deviation that spoils programming must leave wrong
// contents, while one that spoils the read-back must leave the image intact, so a failure for the
// wrong reason is caught.
TEST_P(DeviationTest, CostsTheUpdate) {
  const DeviationCase& c = GetParam();
  BuildNamed(c.scenario);
  world->driver.SetRecording(false);
  const ReferenceResult result = Update(c.deviation);
  EXPECT_FALSE(result.Verified()) << c.what;
  // Taken from the modem and not from the result, because a deviation can make the sequence settle
  // on a wrong sector size.
  const std::uint32_t sector = sim::ScenarioModem(c.scenario).eraseSize;
  const bool inFlash = FirstDifference(modem().Flash(), ExpectedFlash(modem(), image, sector)) == "none";
  EXPECT_EQ(inFlash, c.imageInFlash) << c.what;
}

// Skipping the clear before the verifier's reads is the one case that expects the image in flash,
// since programming is finished by then. The untagged sector size is the one run on large-sectors,
// where the expected contents are worked out with the modem's own erase size.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviationTest,
    ::testing::Values(
        DeviationCase{"no unprotect", Deviation::NoUnprotect, "success", false},
        DeviationCase{"no erase", Deviation::NoErase, "success", false},
        DeviationCase{"no write enable before the erase", Deviation::NoWriteEnableBeforeErase, "success", false},
        DeviationCase{"4 KiB erase opcode", Deviation::FourKilobyteEraseOpcode, "success", false},
        DeviationCase{"CHIP_CONTROL_820 kept", Deviation::ChipControl820Kept, "success", false},
        DeviationCase{"CHIP_CONTROL_030 from the first read", Deviation::ChipControl030FromFirstRead, "success", false},
        DeviationCase{"no flash parameter", Deviation::NoFlashParam, "success", false},
        DeviationCase{"go before the parameters", Deviation::GoBeforeParameters, "success", false},
        DeviationCase{"staging after go", Deviation::StagingAfterGo, "success", false},
        DeviationCase{"target as a flash offset", Deviation::TargetAsOffset, "success", false},
        DeviationCase{"no clear before the verifier's reads", Deviation::NoClearBeforeVerify, "success", true},
        DeviationCase{"sector size without the tag", Deviation::SectorSizeWithoutTag, "large-sectors", false},
        DeviationCase{"boot bit left held", Deviation::BootBitLeftHeld, "success", false}),
    [](const auto& param) { return CaseName(param.param.what); });

}  // namespace
