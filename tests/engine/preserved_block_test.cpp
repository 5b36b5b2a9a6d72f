// The preserved block's journal through whole updates against the modem
// model: written before the first large sector's erase and gone once the
// block reads back; nothing on the host in any other run; no erase without it;
// and the run after an interrupted one, in the same world with the modem
// plugged in again, which puts the block back only in the state such an
// interruption leaves, and never into another modem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flash_geometry.h"
#include "engine/image_writer.h"
#include "engine/update_procedure.h"
#include "host/block_journal.h"
#include "model_fixture.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/trace_platform.h"
#include "scenarios.h"
#include "simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr std::uint32_t kImageLength = 0x100000;
constexpr std::uint32_t kBlockRead = 0x1CC40000;  // the flash window at the block
// The erase commands of the first two large sectors, as the trace shows them.
const char kFirstErase[] = "ioctl 0022215c in=0000c4d8403000af";
const char kSecondErase[] = "ioctl 0022215c in=0000c6d8403000af";

const std::string kUpdating = "Обновление модема...\r\n";
const std::string kChecking = "Проверка обновления...\r\n";
const std::string kUpdated = "Модем успешно обновлен.\r\n";
const std::string kRetry =
    "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и запустите "
    "программу обновления модема еще раз на этом компьютере.\r\n";

Bytes BlockOf(const Bytes& flash) {
  return {flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE};
}

void SetBlock(Bytes& flash, const Bytes& block) {
  std::copy(block.begin(), block.end(), flash.begin() + PRESERVED_BLOCK_OFFSET);
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

struct ByLabel {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.label;
  }
};

class JournalTest : public ModelTest {
 protected:
  JournalTest() { BlockJournalResetForTests(); }
  ~JournalTest() override { PlatformInstall(nullptr); }

  // The large-sector modem of the scenarios (an old header, 128 KiB sectors).
  void SetUpLargeSectors(sim::ModemScenario scenario = sim::ScenarioModem("large-sectors")) {
    SetUpModem(scenario, TestImage(kImageLength));
    before = world->modem->Flash();
  }

  // One start of the program: the run's log lines and seam trace, and the
  // host's journals as they stood when the first large sector's erase went.
  int Run() {
    dialog.lines.clear();
    dialog.log.clear();
    trace.clear();
    journalsAtErase.clear();
    firstRequest = world->driver.Requests().size();
    TracePlatformInstall(Collect, this);
    const int result = RunUpdate();
    TracePlatformRemove();
    return result;
  }

  // The modem pulled out and plugged in again: its flash as it is, the rest
  // as at power-up, without the faults of the run before (or with the
  // scenario's own, when given).
  void Replug(sim::ModemScenario scenario) {
    const Bytes flash = world->modem->Flash();
    scenario.priorSeed = 0;
    world->modem.reset();
    world->driver.Faults().Clear();
    world->modem = std::make_unique<sim::Modem>(*world, scenario);
    world->modem->MutableFlash() = flash;
  }
  void Replug() { Replug(sim::ScenarioModem("large-sectors")); }

  // Another modem in its place, with its own flash.
  void PlugIn(const sim::ModemScenario& scenario) {
    world->modem.reset();
    world->driver.Faults().Clear();
    world->modem = std::make_unique<sim::Modem>(*world, scenario);
  }

  // A first run that erases the first sector and never programs it: the
  // agent takes the program command and hangs.
  void InterruptAtTheFirstSector() {
    sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
    scenario.agentFault = sim::ModemScenario::AgentFault::Hang;
    scenario.faultAtCommand = 1;
    SetUpModem(scenario, TestImage(kImageLength));
    before = world->modem->Flash();
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(dialog.lines.back(), kRetry);
    ASSERT_EQ(Journals().size(), 1u);
    ASSERT_EQ(BlockOf(world->modem->Flash()), Bytes(PRESERVED_BLOCK_SIZE, 0xFF));
  }

  std::string Folder() const { return world->host.programDataFolder + "\\LumoTarvelUpdate"; }
  Lines Journals() const {
    Lines names;
    const std::string inside = Folder() + "\\";
    for (const std::string& path : world->host.FilePaths())
      if (StartsWith(path, inside)) names.push_back(path.substr(inside.size()));
    return names;
  }
  Lines LogAfterAnnouncement() const { return {dialog.lines.begin() + 1, dialog.lines.end()}; }
  long TraceIndex(const std::string& prefix) const {
    for (std::size_t i = 0; i < trace.size(); ++i)
      if (StartsWith(trace[i], prefix)) return static_cast<long>(i);
    return -1;
  }
  Lines FileCalls() const {
    Lines calls;
    for (const std::string& line : trace)
      for (const char* call : {"program-data-dir", "create-private-dir", "check-private-dir", "write-file", "read-file", "remove-file", "remove-dir",
                               "list-files"})
        if (StartsWith(line, call)) calls.push_back(line);
    return calls;
  }
  // Requests of this run that read the block.
  std::size_t BlockReads() const {
    const auto& requests = world->driver.Requests();
    return static_cast<std::size_t>(std::count_if(requests.begin() + static_cast<long>(firstRequest), requests.end(),
                                                  [](const sim::Request& r) {
                                                    return r.kind == sim::RequestKind::ReadBlock && r.address >= kBlockRead &&
                                                           r.address < kBlockRead + PRESERVED_BLOCK_SIZE;
                                                  }));
  }

  Bytes before;
  Lines trace;
  std::vector<std::pair<std::string, Bytes>> journalsAtErase;
  std::size_t firstRequest = 0;

 private:
  static void Collect(const char* line, void* context) {
    auto* test = static_cast<JournalTest*>(context);
    test->trace.emplace_back(line);
    if (!StartsWith(line, kFirstErase) || !test->journalsAtErase.empty()) return;
    for (const std::string& name : test->Journals())
      test->journalsAtErase.emplace_back(name, *test->world->host.FileBytes(test->Folder() + "\\" + name));
  }
};

TEST_F(JournalTest, TheBlockIsOnTheDiskFromBeforeTheFirstEraseUntilItReadsBack) {
  SetUpLargeSectors();
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}))
      << "a successful run's log as it always was";
  EXPECT_EQ(FirstDifference(ExpectedFlash(0x20000)), -1);

  // Durably written (the seam's write returns once the bytes are on the
  // disk) before the erase; gone after the read-back, before the next sector.
  ASSERT_EQ(journalsAtErase.size(), 1u);
  const long written = TraceIndex("write-file"), erased = TraceIndex(kFirstErase), removed = TraceIndex("remove-file");
  ASSERT_GE(written, 0);
  EXPECT_LT(written, erased);
  EXPECT_LT(erased, removed);
  EXPECT_LT(removed, TraceIndex(kSecondErase));
  EXPECT_EQ(BlockReads(), 3 * PRESERVED_BLOCK_SIZE / 16) << "read twice before, once back";

  // What the journal held at the erase: this modem and its block as it was.
  const auto& [name, bytes] = journalsAtErase.front();
  world->host.AddFolder(Folder());
  world->host.AddFile(Folder() + "\\" + name, bytes);
  ASSERT_EQ(ListJournals(), 1);
  JournalIdentity identity{};
  const unsigned char* block = nullptr;
  ASSERT_EQ(ReadJournal(name.c_str(), &identity, &block), 1);
  EXPECT_EQ(Bytes(block, block + PRESERVED_BLOCK_SIZE), BlockOf(before));
  EXPECT_EQ(identity.sectorSize, 0x20000u);
  EXPECT_EQ(identity.blockOffset, PRESERVED_BLOCK_OFFSET);
  EXPECT_EQ(std::memcmp(identity.flashHeader, FlashHeaderAsRead(), FLASH_HEADER_SIZE), 0) << "the header as read";
  RemoveJournal(name.c_str());

  EXPECT_TRUE(Journals().empty());
  EXPECT_FALSE(world->host.HasFolder(Folder())) << "nothing left behind";
}

class SmallSectors : public JournalTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SmallSectors, TouchNoFileOnTheHost) {
  sim::ModemScenario scenario;
  scenario.eraseSize = GetParam();
  SetUpModem(scenario, TestImage(kImageLength));
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(FileCalls(), Lines{});
  EXPECT_TRUE(world->host.fileEvents.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallSectors, ::testing::Values(0x1000u, 0x10000u),
                         [](const auto& param) { return "0x" + Hex32(param.param); });

TEST_F(JournalTest, ARunThatNeverErasesTakesItsJournalAway) {
  sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
  scenario.agentFault = sim::ModemScenario::AgentFault::NeverReady;
  SetUpLargeSectors(scenario);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->modem->Flash(), before);
  EXPECT_EQ(world->host.fileEvents.size(), 4u);  // the folder, the journal, and both gone again
  EXPECT_TRUE(Journals().empty());
  EXPECT_FALSE(world->host.HasFolder(Folder()));
  EXPECT_EQ(LogCount(kRetry), 0) << "the flash was not touched";
}

struct JournalFault {
  const char* label;
  std::uint32_t sim::HostModel::FileFaults::*fault;
  std::uint32_t error;
  std::string line;
};

class NoJournal : public JournalTest, public ::testing::WithParamInterface<JournalFault> {};

// Without its copy on the disk the block would live in memory alone while
// the sector is erased: the update stops before that, and says why.
TEST_P(NoJournal, NoErase) {
  const JournalFault& c = GetParam();
  SetUpLargeSectors();
  world->host.AddFolder(Folder());  // an earlier run's, for the listing to fail on
  world->host.fileFaults.*c.fault = c.error;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), Lines{c.line});
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(world->modem->Flash(), before);
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(world->driver.Ends(), 1);
}

std::string NotWritten(unsigned code) {
  return "\r\nОШИБКА: не удалось сохранить на компьютере копию блока флэш-памяти, адрес 0xc40000 (код " +
         std::to_string(code) + "); запись не начата\r\n";
}

std::string NotListed(unsigned code) {
  return "\r\nОШИБКА: не удалось просмотреть сохраненные копии блока флэш-памяти (код " + std::to_string(code) +
         "); запись не начата\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoJournal,
    ::testing::Values(JournalFault{"disk_full", &sim::HostModel::FileFaults::write, 112, NotWritten(112)},
                      JournalFault{"folder_refused", &sim::HostModel::FileFaults::createFolder, 5, NotWritten(5)},
                      JournalFault{"listing_refused", &sim::HostModel::FileFaults::list, 5, NotListed(5)},
                      JournalFault{"no_local_data_folder", &sim::HostModel::FileFaults::programData, 2,
                                   NotListed(2)}),
    ByLabel());

// ---- the run after an interrupted one ---------------------------------------

enum class Outcome { Restored, NotUsed, NoLongerNeeded };

struct FlashState {
  const char* label;
  // The block area (and more) as the interruption left it; before is the flash at power-up.
  void (*leave)(Bytes& flash, const Bytes& before);
  Outcome outcome;
};

class AfterAnInterruption : public JournalTest, public ::testing::WithParamInterface<FlashState> {};

TEST_P(AfterAnInterruption, TheJournalIsUsedOnlyInTheStateAnInterruptionLeaves) {
  const FlashState& c = GetParam();
  InterruptAtTheFirstSector();
  const std::string journal = Journals().front();
  Replug();
  Bytes& flash = world->modem->MutableFlash();
  c.leave(flash, before);
  const Bytes blockFound = BlockOf(flash);

  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(LogCount(kRetry), 0);
  const std::string restored = "Блок флэш-памяти по адресу 0xc40000 стерт прерванным обновлением; он "
                               "восстанавливается из сохраненной копии " + journal + "\r\n";
  const std::string notUsed = "ВНИМАНИЕ! сохраненная копия блока флэш-памяти " + journal +
                              " не соответствует содержимому модема и не используется\r\n";
  const std::string noLongerNeeded = "Сохраненная копия блока флэш-памяти " + journal +
                                     " совпадает с блоком в модеме; она больше не нужна\r\n";
  switch (c.outcome) {
    case Outcome::Restored:
      EXPECT_EQ(dialog.lines[1], restored);
      EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(before));
      EXPECT_TRUE(Journals().empty()) << "gone once the block read back";
      break;
    case Outcome::NotUsed:
      EXPECT_EQ(dialog.lines[1], notUsed);
      EXPECT_EQ(BlockOf(world->modem->Flash()), blockFound) << "the block the modem had, as it had it";
      EXPECT_EQ(Journals(), Lines{journal}) << "kept: it may be another modem's only copy";
      break;
    case Outcome::NoLongerNeeded:
      EXPECT_EQ(dialog.lines[1], noLongerNeeded);
      EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(before));
      EXPECT_TRUE(Journals().empty());
      break;
  }
  EXPECT_EQ(LogCount(restored), c.outcome == Outcome::Restored ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, AfterAnInterruption,
    ::testing::Values(
        FlashState{"erased", [](Bytes&, const Bytes&) {}, Outcome::Restored},
        FlashState{"first_half_programmed_again",
                   [](Bytes& flash, const Bytes& before) {
                     std::copy_n(before.begin() + PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE / 2,
                                 flash.begin() + PRESERVED_BLOCK_OFFSET);
                   },
                   Outcome::Restored},
        FlashState{"erase_cut_short_every_other_page_kept",
                   [](Bytes& flash, const Bytes& before) {
                     for (std::size_t page = 256; page < 0x20000; page += 512)
                       for (std::size_t i = PRESERVED_BLOCK_OFFSET + page; i < PRESERVED_BLOCK_OFFSET + page + 256; ++i)
                         flash[i] = before[i];
                   },
                   Outcome::Restored},
        FlashState{"one_byte_neither_erased_nor_the_journals",
                   [](Bytes& flash, const Bytes& before) {
                     flash[PRESERVED_BLOCK_OFFSET + 0x1234] = static_cast<std::uint8_t>(before[PRESERVED_BLOCK_OFFSET + 0x1234] ^ 0x0F) & 0x7F;
                   },
                   Outcome::NotUsed},
        FlashState{"image_header_in_place",
                   [](Bytes& flash, const Bytes&) {
                     const std::uint8_t header[8] = {0xED, 0xAC, 0xDF, 0xBA, 0x00, 0x00, 0x10, 0x00};
                     std::copy_n(header, 8, flash.begin() + IMAGE_START_OFFSET);
                   },
                   Outcome::NotUsed},
        FlashState{"programmed_to_its_end",
                   [](Bytes& flash, const Bytes& before) { SetBlock(flash, BlockOf(before)); },
                   Outcome::NoLongerNeeded}),
    ByLabel());

struct OtherModem {
  const char* label;
  void (*shape)(sim::ModemScenario& scenario);
  void (*leave)(Bytes& flash);  // its first sector as it stands
  const char* why;
};

void OwnBlock(Bytes& flash) {
  for (std::uint32_t i = 0; i < PRESERVED_BLOCK_SIZE; ++i)
    flash[PRESERVED_BLOCK_OFFSET + i] = static_cast<std::uint8_t>(i * 13 + 1);
}

// What an interruption leaves: the block area erased, no image header.
void Erased(Bytes& flash) { std::fill_n(flash.begin() + PRESERVED_BLOCK_OFFSET, 0x20000, 0xFF); }

class AnotherModem : public JournalTest, public ::testing::WithParamInterface<OtherModem> {};

// The journal of a modem that was interrupted, and another modem plugged in:
// its own block stays as it is, and the journal stays for its own modem.
TEST_P(AnotherModem, NeverTakesTheJournal) {
  const OtherModem& c = GetParam();
  InterruptAtTheFirstSector();
  const std::string journal = Journals().front();
  sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
  c.shape(scenario);
  PlugIn(scenario);
  Bytes& flash = world->modem->MutableFlash();
  c.leave(flash);
  const Bytes ownBlock = BlockOf(flash);

  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1],
            "ВНИМАНИЕ! сохраненная копия блока флэш-памяти " + journal + " " + c.why + " и не используется\r\n");
  EXPECT_EQ(BlockOf(world->modem->Flash()), ownBlock);
  EXPECT_EQ(Journals(), Lines{journal});
}

INSTANTIATE_TEST_SUITE_P(
    Modems, AnotherModem,
    ::testing::Values(
        OtherModem{"same_header_its_own_block", [](sim::ModemScenario&) {}, OwnBlock,
                   "не соответствует содержимому модема"},
        // The header's spare words hold what the old firmware left there.
        OtherModem{"other_header_bytes", [](sim::ModemScenario& s) { s.priorSeed = 2; }, [](Bytes&) {},
                   "сделана на другом модеме"},
        OtherModem{"another_header_erased_block", [](sim::ModemScenario& s) { s.flashParam = 0x00C0FFEF; }, Erased,
                   "сделана на другом модеме"},
        OtherModem{"other_sectors_erased_block",
                   [](sim::ModemScenario& s) {
                     s.eraseSize = 0x40000;
                     s.trailerSectorSize = 0x40000;
                   },
                   Erased, "сделана на другом модеме"}),
    ByLabel());

TEST_F(JournalTest, TwoFittingJournalsStopTheUpdateBeforeAnyErase) {
  InterruptAtTheFirstSector();
  const std::string journal = Journals().front();
  // A second journal of this modem with another block: either could be the one.
  ASSERT_EQ(ListJournals(), 1);
  JournalIdentity identity{};
  const unsigned char* block = nullptr;
  ASSERT_EQ(ReadJournal(journal.c_str(), &identity, &block), 1);
  const Bytes otherBlock(PRESERVED_BLOCK_SIZE, 0x5A);
  char other[JOURNAL_NAME_CAPACITY] = {};
  ASSERT_EQ(WriteJournal(identity, otherBlock.data(), other), 1);
  Replug();

  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(),
            (Lines{"\r\nОШИБКА: к этому модему подходят несколько сохраненных копий блока флэш-памяти; выбрать "
                   "среди них нельзя, запись не начата\r\n"}));
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(Journals().size(), 2u);
}

TEST_F(JournalTest, ARestoreCutShortAgainIsRestoredTheNextTime) {
  InterruptAtTheFirstSector();
  const Lines journals = Journals();
  sim::ModemScenario hanging = sim::ScenarioModem("large-sectors");
  hanging.agentFault = sim::ModemScenario::AgentFault::Hang;
  hanging.faultAtCommand = 1;
  Replug(hanging);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogCount("восстанавливается из сохраненной копии"), 1);
  EXPECT_EQ(dialog.lines.back(), kRetry);
  EXPECT_EQ(Journals(), journals) << "the same journal, neither removed nor doubled";

  Replug();
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(before));
  EXPECT_TRUE(Journals().empty());
}

struct UnusableJournal {
  const char* label;
  void (*spoil)(sim::HostModel& host, const std::string& path);
  std::string why;
};

class AnUnusableJournal : public JournalTest, public ::testing::WithParamInterface<UnusableJournal> {};

TEST_P(AnUnusableJournal, IsToldAndKept) {
  const UnusableJournal& c = GetParam();
  InterruptAtTheFirstSector();
  const std::string journal = Journals().front();
  const Bytes bytes = *world->host.FileBytes(Folder() + "\\" + journal);
  c.spoil(world->host, Folder() + "\\" + journal);
  Replug();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], "ВНИМАНИЕ! сохраненная копия блока флэш-памяти " + journal + " " + c.why + "\r\n");
  EXPECT_EQ(LogCount("восстанавливается"), 0);
  world->host.fileFaults = {};
  EXPECT_EQ(Journals(), Lines{journal});
}

INSTANTIATE_TEST_SUITE_P(
    Journals, AnUnusableJournal,
    ::testing::Values(UnusableJournal{"damaged",
                                      [](sim::HostModel& host, const std::string& path) {
                                        Bytes bytes = *host.FileBytes(path);
                                        bytes[1000] ^= 0x40;
                                        host.AddFile(path, bytes);
                                      },
                                      "повреждена и не используется"},
                      UnusableJournal{"unreadable",
                                      [](sim::HostModel& host, const std::string&) { host.fileFaults.read = 5; },
                                      "не читается (код 5) и не используется"}),
    ByLabel());

TEST_F(JournalTest, AnImageHeaderThatDoesNotReadStopsTheUpdateBeforeAnyErase) {
  InterruptAtTheFirstSector();
  Replug();
  world->driver.Faults().FailAddress(0x1CC50000, 31, 1);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines.back(),
            "\r\nОШИБКА: не удалось прочитать заголовок образа, адрес 0xc50000; запись не начата\r\n");
  EXPECT_TRUE(world->modem->ErasedSectors().empty());
  EXPECT_EQ(Journals().size(), 1u);
}

// ---- a block that does not read back ----------------------------------------

// The third read of the block's first piece (the read-back) misreads or fails.
int g_blockReads = 0;
bool g_failTheReadBack = false;

bool MisreadingControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                       std::uint32_t outLength) {
  std::uint32_t address = 0;
  if (in != nullptr && inLength >= 4) std::memcpy(&address, in, 4);
  const bool ok = SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
  if (!ok || code != 0x222160 || inLength != 16 || address != kBlockRead || ++g_blockReads != 3) return ok;
  if (g_failTheReadBack) return false;
  static_cast<unsigned char*>(out)[5] ^= 0x01;
  return true;
}

class UnconfirmedBlock : public JournalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnconfirmedBlock, KeepsItsJournalAndTheRunIsNoSuccess) {
  SetUpLargeSectors();
  g_blockReads = 0;
  g_failTheReadBack = GetParam();
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = MisreadingControl;
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_EQ(LogCount("\r\nОШИБКА: блок флэш-памяти по адресу 0xc40000 после записи не подтвержден; его копия "
                     "остается в файле " + Journals().front() + "\r\n"),
            1);
  EXPECT_EQ(world->modem->ErasedSectors().size(), ExpectedSectors(0x20000).size()) << "the image written to its end";
  EXPECT_EQ(LogCount(kChecking), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(dialog.lines.back(), kRetry);
}

INSTANTIATE_TEST_SUITE_P(ReadBack, UnconfirmedBlock, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "read_fails" : "reads_other_bytes"; });

}  // namespace
