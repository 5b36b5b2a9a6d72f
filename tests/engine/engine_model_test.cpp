// The whole engine against the modem model: every sector size the writer
// takes, both header versions and the trailer variants, the agent found,
// downloaded or failing its read-back, crashes, hangs and a modem that stops
// answering, and the image length at both bounds. Afterwards the flash must
// hold exactly the writer's layout, and nothing outside the sectors written
// may have changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/agent_protocol.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "engine/update_procedure.h"
#include "host/firmware_package.h"
#include "model_fixture.h"
#include "simulator.h"

namespace {

using Lines = std::vector<std::string>;
using Offsets = std::vector<std::uint32_t>;

// Starting at flash offset 0xC50000 this length covers 30.7 sectors of 64 KiB, so 31 sectors are
// written. The command numbers and sector counts below rest on that figure.
constexpr std::uint32_t kShippedLength = 0x1EB800;
constexpr std::uint64_t kTenMinutesMs = 10 * 60 * 1000;

// Works for a flash size that is a power of two. On an 8 MiB chip the mask is 0x7FFFFF, and offset
// 0xC50000 becomes 0x450000.
Offsets Masked(Offsets offsets, std::uint32_t flashSize) {
  for (auto& offset : offsets) offset &= flashSize - 1;
  return offsets;
}

// Mailbox words the host only writes and an agent may consume or rewrite as
// it likes: reading one back would judge the update by the agent's manner.
Offsets WriteOnlyMailboxReads(const std::vector<sim::Request>& requests) {
  // The words a read is accepted for. Any other read inside the 0x100 bytes of the mailbox is
  // returned, so an empty result means the host kept to these four.
  const std::uint32_t read[] = {MB_DONE, MB_STATUS, MB_AGENT_MARK_1, MB_AGENT_MARK_2};
  Offsets addresses;
  for (const auto& r : requests) {
    const bool isRead = r.kind == sim::RequestKind::ReadWord || r.kind == sim::RequestKind::ReadBlock;
    if (!isRead || r.address < MAILBOX || r.address >= MAILBOX + 0x100) continue;
    if (std::find(std::begin(read), std::end(read), r.address) == std::end(read)) addresses.push_back(r.address);
  }
  return addresses;
}

class SectorSizeTest : public ModelTest, public ::testing::WithParamInterface<std::uint32_t> {};

// Compares three things that can go wrong separately: which sectors were erased, how many commands
// the agent took, and what the flash holds in the end.
TEST_P(SectorSizeTest, WritesExactlyTheLayoutAndVerifies) {
  const std::uint32_t sectorSize = GetParam();
  sim::ModemScenario scenario;
  scenario.eraseSize = sectorSize;  // the header tells the chip's erase size
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(CurrentFlashGeometry().SectorSize, sectorSize);
  const Offsets sectors = ExpectedSectors(sectorSize);
  // The vectors are compared in order, so a sector erased twice or out of turn fails as well as a
  // missing one.
  EXPECT_EQ(world->modem->ErasedSectors(), sectors);
  EXPECT_EQ(world->modem->Commands(), sectors.size());
  // -1 stands for no difference. The expected flash includes what lies outside the written
  // sectors, so a stray write shows up here too.
  EXPECT_EQ(FirstDifference(ExpectedFlash(sectorSize)), -1);
  EXPECT_EQ(dialog.ProgressPosition(), dialog.ProgressRange()) << "the bar ends full";
  EXPECT_FALSE(world->modem->FlashProtected());
  EXPECT_EQ(WriteOnlyMailboxReads(world->driver.Requests()), Offsets{});
}

// Doubles from 4 KiB to 256 KiB. From 0x20000 on, the image start 0xC50000 is no longer on a
// sector boundary and the first sector takes in the preserved block.
INSTANTIATE_TEST_SUITE_P(Sizes, SectorSizeTest,
                         ::testing::Values(0x1000u, 0x2000u, 0x4000u, 0x8000u, 0x10000u, 0x20000u,
                                           0x40000u),
                         [](const auto& param) { return "0x" + Hex32(param.param); });

TEST_F(ModelTest, LargeSectorsKeepThePreservedBlockAndStartThereWithTheHeaderBehindIt) {
  sim::ModemScenario scenario;
  // With 128 KiB sectors the one that holds 0xC50000 begins at 0xC40000. Erasing it destroys the
  // preserved block, so the writer has to put those bytes back as part of the first sector.
  scenario.eraseSize = 0x20000;
  SetUpModem(scenario, TestImage(kShippedLength));
  // Taken before the update, for comparison with the preserved bytes afterwards.
  const auto before = world->modem->InitialFlash();
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded());
  const auto& flash = world->modem->Flash();
  EXPECT_TRUE(std::equal(flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + IMAGE_START_OFFSET,
                         before.begin() + PRESERVED_BLOCK_OFFSET));
  // The second group of four bytes is the image length in little-endian order: 00 b8 1e 00 is
  // 0x1EB800.
  EXPECT_EQ(Hex(flash.data() + 0xC50000, 8), "edacdfba00b81e00") << "the image header at 0xC50000";
  const Offsets sectors = world->modem->ErasedSectors();
  // From 0xC40000, 16 sectors of 0x20000 reach 0xE40000; the image ends a little after 0xE3B800,
  // inside the last one.
  ASSERT_EQ(sectors.size(), 16u);
  EXPECT_EQ(sectors.front(), 0xC40000u);
  EXPECT_EQ(sectors[1], 0xC60000u);
  EXPECT_EQ(sectors.back(), 0xE20000u);
}

// shape changes the default scenario, that is, what the modem's flash holds. The three numbers are
// the geometry the engine should settle on, which in several cases differs from what the header
// says.
struct HeaderCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*shape)(sim::ModemScenario&);
  std::uint32_t sectorSize;
  std::uint32_t flashBase;
  std::uint32_t flashSize;
};

class HeaderVariant : public ModelTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderVariant, SettlesTheGeometryAndTheUpdateSucceeds) {
  const HeaderCase& c = GetParam();
  sim::ModemScenario scenario;
  c.shape(scenario);
  SetUpModem(scenario, TestImage(kShippedLength, 3));
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded()) << dialog.log;
  const FlashGeometry g = CurrentFlashGeometry();
  EXPECT_EQ(g.SectorSize, c.sectorSize);
  EXPECT_EQ(g.FlashBase, c.flashBase);
  EXPECT_EQ(g.FlashSize, c.flashSize);
  // Masked with the chip's own size from the scenario, not with the size the engine found, so a
  // wrong size in the engine cannot hide itself.
  EXPECT_EQ(world->modem->ErasedSectors(), Masked(ExpectedSectors(c.sectorSize), scenario.flashSize));
  EXPECT_EQ(FirstDifference(ExpectedFlash(c.sectorSize)), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderVariant,
    ::testing::Values(
        HeaderCase{"NewWithTag", [](sim::ModemScenario&) {}, 0x10000, 0xBC000000, 0x1000000},
        HeaderCase{"NewTrailerMark",
                   [](sim::ModemScenario& s) {
                     // The chip erases 16 KiB, while the header without its tag claims 0x40000.
                     // The expected 0x4000 shows that the trailer mark counts here and the
                     // header's sector size does not.
                     s.eraseSize = 0x4000;
                     s.geometryTag = false;
                     s.headerSectorSize = 0x40000;
                     s.trailerMark = true;
                   },
                   0x4000, 0xBC000000, 0x1000000},
        HeaderCase{"NewNoTagNoMark",
                   [](sim::ModemScenario& s) {
                     // Neither tag nor mark: the header's 0x1000 is not believed and 64 KiB is
                     // expected.
                     s.geometryTag = false;
                     s.headerSectorSize = 0x1000;
                   },
                   0x10000, 0xBC000000, 0x1000000},
        HeaderCase{"OldWithTagCapacity16M",
                   [](sim::ModemScenario& s) {
                     s.headerVersion = 0x10001;
                     // The header describes 2 MiB at 0xBCE00000, but the capacity in the trailer
                     // overrides both values. In this table base and size add up to 0xBD000000, so
                     // 16 MiB gives base 0xBC000000.
                     s.headerFlashBase = 0xBCE00000;
                     s.headerFlashSize = 0x200000;
                     s.writeCapacity = true;
                     s.trailerCapacity = 0x1000000;
                   },
                   0x10000, 0xBC000000, 0x1000000},
        HeaderCase{"OldTrailerMarkLargeSectors",
                   [](sim::ModemScenario& s) {
                     // Sector size and capacity are both wrong in the header, 0x10000 and 2 MiB;
                     // the trailer has to correct the two of them independently.
                     s.eraseSize = 0x20000;
                     s.headerVersion = 0x10001;
                     s.geometryTag = false;
                     s.headerSectorSize = 0x10000;
                     s.headerFlashBase = 0xBCE00000;
                     s.headerFlashSize = 0x200000;
                     s.trailerMark = true;
                     s.writeCapacity = true;
                     s.trailerCapacity = 0x1000000;
                   },
                   0x20000, 0xBC000000, 0x1000000},
        // An 8 MiB chip: the image area's offsets wrap at the flash size.
        HeaderCase{"OldCapacity8M",
                   [](sim::ModemScenario& s) {
                     // Half the usual size moves the base up to 0xBC800000, and the sector at
                     // 0xC50000 is erased at 0x450000.
                     s.flashSize = 0x800000;
                     s.headerVersion = 0x10000;
                     s.writeCapacity = true;
                     s.trailerCapacity = 0x800000;
                   },
                   0x10000, 0xBC800000, 0x800000},
        HeaderCase{"OldErasedCapacity",
                   [](sim::ModemScenario& s) {
                     s.headerVersion = 0x10001;
                     s.writeCapacity = true;
                     // A word with all bits set is not taken as a capacity; the geometry expected
                     // is the 16 MiB one.
                     s.trailerCapacity = 0xFFFFFFFF;
                   },
                   0x10000, 0xBC000000, 0x1000000}),
    [](const auto& param) { return std::string(param.param.name); });

// sectors counts what is erased, verifyRange what the progress bar runs to; they differ when the
// image ends on a sector boundary.
struct LengthCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t sectorSize;
  std::size_t sectors;
  std::int32_t verifyRange;
};

class ImageLength : public ModelTest, public ::testing::WithParamInterface<LengthCase> {};

// Also checks that the bar reaches its end in the cases where the verifier's range is one more
// than the sectors written.
TEST_P(ImageLength, AtTheBoundsFitsTheImageArea) {
  const LengthCase& c = GetParam();
  sim::ModemScenario scenario;
  scenario.eraseSize = c.sectorSize;
  SetUpModem(scenario, TestImage(c.length, 11));
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(world->modem->ErasedSectors().size(), c.sectors);
  EXPECT_EQ(FirstDifference(ExpectedFlash(c.sectorSize)), -1);
  // The verifier's range is its sector count, one more than needed when the
  // image and header end on a sector boundary.
  EXPECT_EQ(dialog.ProgressRange(), c.verifyRange);
  EXPECT_EQ(dialog.ProgressPosition(), c.verifyRange);
}

// The longest image fills 0xC50000 to 0xF00000, which is 0x2B0000 bytes: exactly 43 sectors of 64
// KiB or 688 of 4 KiB, hence the ranges 44 and 689. In sectors of 0x40000 it is 10.75, no whole
// number, so 11 stands in both columns.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ImageLength,
    ::testing::Values(LengthCase{"Shortest", IMAGE_MIN_LENGTH, 0x10000, 17, 17},
                      LengthCase{"ShortestLargeSectors", IMAGE_MIN_LENGTH, 0x40000, 5, 5},
                      LengthCase{"Longest", IMAGE_MAX_LENGTH, 0x10000, 43, 44},
                      LengthCase{"LongestSmallSectors", IMAGE_MAX_LENGTH, 0x1000, 688, 689},
                      LengthCase{"LongestLargeSectors", IMAGE_MAX_LENGTH, 0x40000, 11, 11}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ModelTest, LongestImageEndsExactlyAtTheAreaEnd) {
  SetUpModem(sim::ModemScenario{}, TestImage(IMAGE_MAX_LENGTH, 5));
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded());
  // The image area ends at flash offset 0xF00000.
  EXPECT_EQ(world->modem->ErasedSectors().back(), 0xF00000u - 0x10000);
  EXPECT_EQ(world->modem->Flash()[0xF00000 - 1], image.back());
  // The first byte behind the area keeps its old value, so neither an erase nor a write ran over
  // the end.
  EXPECT_EQ(world->modem->Flash()[0xF00000], world->modem->InitialFlash()[0xF00000]);
}

TEST_F(ModelTest, AnAgentLeftRunningIsUsedWithoutADownload) {
  sim::ModemScenario scenario;
  scenario.agentPresent = true;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  EXPECT_TRUE(Succeeded());
  // Block writes as such are expected, since the image data is staged that way. The address tells
  // the two apart: a block at AGENT_LOAD_ADDRESS or above would be a download.
  for (const auto& r : world->driver.Requests())
    ASSERT_FALSE(r.kind == sim::RequestKind::WriteBlock && r.address >= AGENT_LOAD_ADDRESS)
        << "agent written at " << Hex32(r.address);
  EXPECT_EQ(FirstDifference(ExpectedFlash(0x10000)), -1);
}

TEST_F(ModelTest, ADownloadedAgentStartsAndTakesEveryCommand) {
  SetUpModem(sim::ModemScenario{}, TestImage(kShippedLength));
  Prepare();
  // The steps are called one by one here to look at the modem between them. Mind the results:
  // DiscoverFlashGeometry and WriteImage return 0 for success, LoadFlashAgent returns 1.
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  PrepareChip();
  // The agent must not be running yet, or the check after the download would prove nothing.
  EXPECT_FALSE(world->modem->AgentRunning());
  ASSERT_EQ(LoadFlashAgent(), 1);
  EXPECT_TRUE(world->modem->AgentRunning());
  ASSERT_EQ(WriteImage(), 0);
  EXPECT_EQ(world->modem->Commands(), 31u);
  // The boot control word must end up with the value the scenario gave it, whatever was done to it
  // to start the agent.
  EXPECT_EQ(world->modem->BootControl(), world->modem->Scenario().bootControl);
}

TEST_F(ModelTest, AnAgentThatReadsBackWrongIsNotStartedAndNothingIsErased) {
  sim::ModemScenario scenario;
  scenario.stuckAgentBit = true;
  scenario.stuckAgentOffset = 0x1005;
  scenario.stuckAgentBitIndex = 7;
  // The bit is stuck at the opposite of what the agent has there. Stuck at the same value it would
  // change nothing, and the read-back would match.
  scenario.stuckAgentBitHigh = (AgentImage[0x1005] & 0x80) == 0;  // the other value than the agent's
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  PrepareChip();
  EXPECT_EQ(LoadFlashAgent(), 0);
  // The read-back runs in blocks of 0x1000; offset 0x1005 is in the second one, which the message
  // names by its address. The next message gives the exact offset.
  EXPECT_EQ(LogCount("\r\nОШИБКА: чтение, адрес 0xbfc01000, длина 0x1000\r\n"), 1);
  EXPECT_EQ(LogCount("\r\nОШИБКА: запись, адрес 0x1005, записано 0x"), 1);
  EXPECT_FALSE(world->modem->AgentRunning());
  // A failed download has to be noticed while the old firmware is still whole, that is, before the
  // first erase.
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
}

// The crash hits the fifth command after half its sector. The agent stays
// crashed: every later sector sees the crash in its ready poll, ends and
// begins chip access and reports it; the verifier shows the mismatch.
TEST_F(ModelTest, ACrashIsReportedForEverySectorFromThenOnWithoutErasingThem) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::Crash;
  scenario.faultAtCommand = 5;
  // Half of a 64 KiB sector, so the fifth sector is left partly programmed.
  scenario.crashProgramsBytes = 0x8000;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  // Commands 5 to 31 are 27 reports: one from the command that crashed, 26 from ready polls that
  // find the crash again.
  EXPECT_EQ(LogCount("AF00A104: 0x"), 27);
  EXPECT_EQ(LogCount("при обновлении произошла ошибка"), 27);
  EXPECT_EQ(world->driver.Ends(), 27);
  // One BEGIN from opening chip access, then one after each of the 27 ENDs.
  EXPECT_EQ(world->driver.Begins(), 28);
  // The crashed sector was erased before its command was posted; for the later ones the ready poll
  // fails first, ahead of the erase.
  EXPECT_EQ(world->modem->ErasedSectors().size(), 5u);
  EXPECT_EQ(LogCount("не совпадают контрольные суммы"), 1);
  EXPECT_FALSE(Succeeded());
  EXPECT_LT(Now(), kTenMinutesMs);
  // The four sectors before the crash hold the layout.
  const auto expected = ExpectedFlash(0x10000);
  const auto& flash = world->modem->Flash();
  // 0x40000 bytes are the four whole sectors from the image start.
  EXPECT_TRUE(std::equal(flash.begin() + IMAGE_START_OFFSET, flash.begin() + IMAGE_START_OFFSET + 0x40000,
                         expected.begin() + IMAGE_START_OFFSET));
}

TEST_F(ModelTest, AHungAgentTimesOutOnceAndTheLaterSectorsAreSkipped) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::Hang;
  scenario.faultAtCommand = 3;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  EXPECT_EQ(LogCount("\r\nОШИБКА: таймаут ожидания ответа устройства\r\n"), 1);
  // Three sectors from 0xc50000 were sent, so the first one left out is at 0xc80000. It is named
  // once and the writing does not resume.
  EXPECT_EQ(LogCount("запись прошивки прекращена: с адреса 0xc80000 прошивка не записана"), 1)
      << "one line for the 28 sectors after the third";
  // The third sector is among them, because the erase comes before the command that hangs.
  EXPECT_EQ(world->modem->ErasedSectors().size(), 3u) << "the skipped sectors are not touched";
  EXPECT_EQ(world->driver.Ends(), 0) << "a timeout does not end chip access";
  // The verifier still runs after the writing has stopped, and it is the one that reports the
  // damaged image.
  EXPECT_EQ(LogCount("не совпадают контрольные суммы"), 1);
  EXPECT_LT(Now(), kTenMinutesMs);
}

TEST_F(ModelTest, AnAgentThatNeverBecomesReadyTouchesNoSector) {
  sim::ModemScenario scenario;
  scenario.agentFault = sim::ModemScenario::AgentFault::NeverReady;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  EXPECT_EQ(LogCount("\r\nОШИБКА: таймаут ожидания ответа модема: модем не готов к записи\r\n"), 1);
  // The first sector fails in its ready poll, so the skipping begins one sector on, at 0xc60000.
  EXPECT_EQ(LogCount("запись прошивки прекращена: с адреса 0xc60000 прошивка не записана"), 1)
      << "one line for the 30 sectors after the first";
  // The ready poll stands before the erase in a command, which is why the old contents survive an
  // agent that never gets ready.
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->modem->PostedCommands(), 0u);
  EXPECT_LT(Now(), kTenMinutesMs);
}

// Pulled out right after the tenth command was posted: every request fails
// from then on, the status poll reaches its bound, and the rest is skipped.
TEST_F(ModelTest, AModemPulledOutEndsTheWritingWithinItsBounds) {
  sim::ModemScenario scenario;
  scenario.unplugAtCommand = 10;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  EXPECT_EQ(LogCount("запись сектора не подтверждена"), 1);
  // Ten sectors from 0xc50000 end at 0xcf0000.
  EXPECT_EQ(LogCount("запись прошивки прекращена: с адреса 0xcf0000 прошивка не записана"), 1)
      << "one line for the 21 sectors after the tenth";
  EXPECT_EQ(world->modem->PostedCommands(), 10u);
  EXPECT_EQ(LogCount("не совпадают контрольные суммы"), 1);
  EXPECT_LT(Now(), kTenMinutesMs);
}

TEST_F(ModelTest, AWeakFlashCellShowsAsAChecksumMismatch) {
  sim::ModemScenario scenario;
  scenario.weakCell = true;
  // Lies between 0xC50000 and the end of the image, so the verifier's reads pass over it.
  scenario.weakCellOffset = 0xD12345;
  scenario.weakCellBit = 5;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  WriteAndVerify();
  ASSERT_EQ(LogCount("не совпадают контрольные суммы"), 1);
  // The expected text stops before the modem's checksum, which depends on the misread bit; the
  // file's checksum is compared in full.
  char expected[128];
  std::snprintf(expected, sizeof expected, "\r\nОШИБКА: не совпадают контрольные суммы, файл: 0x%08x, модем: 0x",
                FirmwareImage.crc);
  EXPECT_EQ(dialog.lines.back().substr(0, std::strlen(expected)), expected);
  EXPECT_EQ(FirstDifference(ExpectedFlash(0x10000)), -1) << "the cell is written right; it reads wrong";
}

TEST_F(ModelTest, AFailedReadOfThePreservedBlockStopsTheWriterBeforeAnyErase) {
  sim::ModemScenario scenario;
  // The sector size matters: with 64 KiB sectors the writing starts at 0xC50000 and the preserved
  // block is not erased at all. With 0x20000 the writer must have the block in hand before it
  // erases.
  scenario.eraseSize = 0x20000;
  SetUpModem(scenario, TestImage(kShippedLength));
  Prepare();
  ASSERT_EQ(DiscoverFlashGeometry(), 0);
  PrepareChip();
  ASSERT_EQ(LoadFlashAgent(), 1);
  // The failing address is 0x8000 into the preserved block, so a writer that checked just the
  // start of the block would go on and lose the rest.
  world->driver.Faults().FailAddress(FLASH_WINDOW + PRESERVED_BLOCK_OFFSET + 0x8000, 31, 1);
  EXPECT_NE(WriteImage(), 0);
  EXPECT_EQ(dialog.lines.back(),
            "\r\nОШИБКА: не удалось прочитать служебные данные модема. Прошивка модема не изменена. Отключите модем "
            "от компьютера, затем подключите снова и запустите программу обновления модема еще раз.\r\n");
  // The message that announces the writing must not appear either, since the user has just been
  // told that the firmware is unchanged.
  EXPECT_EQ(LogCount("Обновление модема..."), 0);
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->modem->PostedCommands(), 0u);
}

// A dead modem is the worst case of the bounds: whatever fails, the whole
// run ends within ten minutes of virtual time.
struct DeadCase {
  const char* name;
  void (*shape)(sim::ModemScenario&);
};

class FailingModemRun : public ModelTest, public ::testing::WithParamInterface<DeadCase> {};

// Goes through RunUpdate, the whole procedure, rather than the single steps. It returns 0 for
// these failed runs, so success has to be judged by Succeeded(), and the driver must be closed
// again even so.
TEST_P(FailingModemRun, EndsWithinTenMinutes) {
  sim::ModemScenario scenario;
  GetParam().shape(scenario);
  SetUpModem(scenario, TestImage(kShippedLength));
  EXPECT_EQ(RunUpdate(), 0);
  EXPECT_LT(Now(), kTenMinutesMs) << Now() << " ms";
  EXPECT_FALSE(Succeeded());
  EXPECT_FALSE(world->driver.IsOpen());
}

// A fault at the first command tests that the sectors after it are skipped; one at command 31, the
// last, tests that a late timeout added to a full run still fits the limit.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingModemRun,
    ::testing::Values(
        DeadCase{"UnpluggedAtFirstCommand", [](sim::ModemScenario& s) { s.unplugAtCommand = 1; }},
        DeadCase{"UnpluggedAtLastCommand", [](sim::ModemScenario& s) { s.unplugAtCommand = 31; }},
        DeadCase{"HangAtFirstCommand",
                 [](sim::ModemScenario& s) { s.agentFault = sim::ModemScenario::AgentFault::Hang; }},
        DeadCase{"HangAtLastCommand",
                 [](sim::ModemScenario& s) {
                   s.agentFault = sim::ModemScenario::AgentFault::Hang;
                   s.faultAtCommand = 31;
                 }},
        DeadCase{"NeverReady",
                 [](sim::ModemScenario& s) { s.agentFault = sim::ModemScenario::AgentFault::NeverReady; }},
        DeadCase{"CrashAtFirstCommand",
                 [](sim::ModemScenario& s) { s.agentFault = sim::ModemScenario::AgentFault::Crash; }},
        DeadCase{"CrashWithSmallSectors",
                 [](sim::ModemScenario& s) {
                   // Some 490 sectors of 4 KiB, and each one after the crash costs 100 ms in its
                   // ready poll: about 49 s, well below the 240 s allowed for failed commands.
                   s.eraseSize = 0x1000;
                   s.agentFault = sim::ModemScenario::AgentFault::Crash;
                 }},
        DeadCase{"EraseNeverEnds", [](sim::ModemScenario& s) { s.eraseBusyMs = 0xFFFFFFFF; }}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
