// The preserved block's copy through whole updates against the modem model:
// written before the first large sector's erase and gone once the block reads
// back; nothing on the host in any other run; no erase without it; and the
// run after an interrupted one, in the same world with the modem plugged in
// again (or another modem of the same model), which puts a copy back without
// asking only where the flash proves it is this modem's, asks where nothing
// proves it, never destroys a copy that a modem may still need, and never
// reports success with the block lost unless the user said so.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/driver_channel.h"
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
constexpr std::uint32_t kFirstSectorEnd = PRESERVED_BLOCK_OFFSET + 0x20000;
// The erase commands of the first two large sectors, as the trace shows them.
const char kFirstErase[] = "ioctl 0022215c in=0000c4d8403000af";
const char kSecondErase[] = "ioctl 0022215c in=0000c6d8403000af";
const std::string kFolder = "C:\\ProgramData\\LumoTarvelUpdate";

const std::string kUpdating = "Обновление модема...\r\n";
const std::string kChecking = "Проверка обновления...\r\n";
const std::string kUpdated = "Модем успешно обновлен.\r\n";
const std::string kRetry =
    "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и запустите "
    "программу обновления модема еще раз на этом компьютере.\r\n";
const std::string kLost =
    "Внимание! Прежнее содержимое служебных данных модема утеряно: по ответу \"Да\" прошивка записана без них.\r\n";
const std::string kNoCopyHere =
    "Внимание! Обновление этого модема было прервано, и его служебные данные стерты или повреждены, а их резервной "
    "копии на этом компьютере нет. Запустите программу обновления модема на том компьютере, где обновление было "
    "прервано: там осталась копия.\r\n";
const std::string kRefusedByNo = "\r\nОШИБКА: модем не обновлен по ответу \"Нет\". Прошивка модема не изменена.\r\n";
const std::string kGoingOnWithout = "Ответ \"Да\": модем обновляется без его прежних служебных данных.\r\n";
const std::string kUnstable =
    "\r\nОШИБКА: служебные данные модема читаются каждый раз по-разному: вероятно, их повредило прерванное "
    "обновление. Прошивка модема не изменена. Запустите программу обновления модема на том компьютере, где "
    "обновление этого модема было прервано: там осталась резервная копия этих данных.\r\n";

std::string Path(const std::string& name) { return kFolder + "\\" + name; }

std::string Restored(const std::string& name, const std::string& when = "05.01.2027 в 12:00") {
  return "Предыдущее обновление этого модема, начатое " + when +
         ", было прервано. Служебные данные модема восстанавливаются из резервной копии " + Path(name) + ".\r\n";
}
std::string Offered(const std::string& name, const std::string& when = "05.01.2027 в 12:00") {
  return "Внимание! Служебные данные модема, возможно, стерты прерванным обновлением. На этом компьютере есть их "
         "резервная копия " +
         Path(name) + ", сделанная " + when +
         ", но по содержимому модема нельзя определить, что это копия данных именно этого модема.\r\n";
}
std::string Taken(const std::string& name) {
  return "Ответ \"Да\": служебные данные модема восстанавливаются из резервной копии " + Path(name) + ".\r\n";
}
std::string Declined(const std::string& name) {
  return "Ответ \"Нет\": резервная копия " + Path(name) + " не используется и остается на компьютере.\r\n";
}
std::string NoLongerNeeded(const std::string& name) {
  return "Резервная копия служебных данных модема " + Path(name) +
         " больше не нужна: эти данные в модеме целы. Копия удалена.\r\n";
}
std::string KeptAfterUse(const std::string& name) {
  return "Резервная копия служебных данных модема " + Path(name) +
         " остается на компьютере: она восстановлена в этот модем по ответу \"Да\", и если она была сделана с "
         "другого модема, она еще понадобится ему.\r\n";
}
std::string OthersCopy(const std::string& name) {
  return "На этом компьютере в папке " + kFolder +
         " остается резервная копия служебных данных другого модема Lumo Tarvel (" + name +
         "): к этому модему она не подходит, но понадобится тому модему, если его обновление было прервано.\r\n";
}
std::string OthersCopies(const std::string& names) {
  return "На этом компьютере в папке " + kFolder +
         " остаются резервные копии служебных данных других модемов Lumo Tarvel (" + names +
         "): к этому модему они не подходят, но понадобятся тем модемам, если их обновление было прервано.\r\n";
}

// Returns a copy, so a block taken before a run can be compared with the flash after it. The flash
// must reach at least to the block's end.
Bytes BlockOf(const Bytes& flash) {
  return {flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE};
}

// Copies as many bytes as the given block holds, with no length check; pass one of
// PRESERVED_BLOCK_SIZE, such as BlockOf returns.
void SetBlock(Bytes& flash, const Bytes& block) {
  std::copy(block.begin(), block.end(), flash.begin() + PRESERVED_BLOCK_OFFSET);
}

// With start position 0, rfind can match at the beginning and nowhere else, so this is a prefix
// test that does not search the rest of the text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Each bit set with the given chance, from the seed: the bits a cut-short
// erase set, or a cut-short programming left unprogrammed.
std::uint8_t RandomBits(std::mt19937& random, double share) {
  std::uint8_t bits = 0;
  std::bernoulli_distribution bit(share);
  for (int i = 0; i < 8; ++i) bits = static_cast<std::uint8_t>(bits | (bit(random) ? 1 << i : 0));
  return bits;
}

// ---- flash states an interruption of the first sector leaves ----------------
//
// Each takes the flash before the interrupted run (whose first sector held
// the block and the old firmware's first bytes) and leaves the first sector.

void Erased(Bytes& flash, const Bytes&) { std::fill(flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + kFirstSectorEnd, 0xFF); }

// Every bit its old value or 1.
void PartlyErased(Bytes& flash, const Bytes& before, double erasedShare, unsigned seed) {
  std::mt19937 random(seed);
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < kFirstSectorEnd; ++i)
    flash[i] = static_cast<std::uint8_t>(before[i] | RandomBits(random, erasedShare));
}

// Erased, then every bit that was to be cleared towards the block cleared or not.
void PartlyProgrammed(Bytes& flash, const Bytes& before, double programmedShare, unsigned seed) {
  Erased(flash, before);
  std::mt19937 random(seed);
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE; ++i)
    flash[i] = static_cast<std::uint8_t>(~(static_cast<std::uint8_t>(~before[i]) & RandomBits(random, programmedShare)));
}

// Erased, but for as many of the block's 0 bits as give this much evidence
// that the flash was this block: each 0 bit where an unrelated block has a 0
// with the chance of the block's share of 0 bits, z, tells log2(1/z) bits.
template <int EvidenceBits>
void ErasedButForZeros(Bytes& flash, const Bytes& before) {
  Erased(flash, before);
  std::uint32_t zeros = 0;
  for (std::uint32_t i = 0; i < PRESERVED_BLOCK_SIZE; ++i)
    zeros += static_cast<std::uint32_t>(std::popcount(static_cast<std::uint8_t>(~before[PRESERVED_BLOCK_OFFSET + i])));
  const double perBit = std::log2(8.0 * PRESERVED_BLOCK_SIZE / zeros);
  auto left = static_cast<std::uint32_t>(std::ceil(EvidenceBits / perBit));
  // Spread over the block: one 0 bit every few hundred bytes.
  for (std::uint32_t i = 0; left != 0 && i < PRESERVED_BLOCK_SIZE; i += 397) {
    const std::uint32_t at = PRESERVED_BLOCK_OFFSET + i;
    const auto zeroBits = static_cast<std::uint8_t>(~before[at]);
    if (zeroBits == 0) continue;
    flash[at] = static_cast<std::uint8_t>(~(zeroBits & -zeroBits));  // the lowest 0 bit of the block's byte
    --left;
  }
  ASSERT_EQ(left, 0u);
}

// Names the cases of each suite whose parameter struct has a label. GoogleTest requires these
// names to be unique within a suite and made of letters, digits and underscores.
struct ByLabel {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.label;
  }
};

// ---- the seam, where the simulator is kinder than a modem ----------------

// Cells an erase cut short read differently from one read to the next, until
// the sector is erased again: here one byte in 64 of the block, which on
// every other read shows some of its 0 bits as 1.
struct UnstableCells {
  bool active = false;
  int reads = 0;
};
UnstableCells g_unstable;

std::uint32_t LoadWord(const void* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

bool UnstableControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                     std::uint32_t outLength) {
  // A read's address, or a word write's value, then a word write's address.
  const std::uint32_t first = in != nullptr && inLength >= 4 ? LoadWord(in) : 0;
  const std::uint32_t second = in != nullptr && inLength >= 8 ? LoadWord(static_cast<const unsigned char*>(in) + 4) : 0;
  const bool ok = SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
  // The sector's erase: 0xD8 with its offset, to the SPI command register.
  if (code == IOCTL_WRITE && second == 0xAF003040 && first == (0xD8000000 | PRESERVED_BLOCK_OFFSET))
    g_unstable.active = false;
  const std::uint32_t address = first;
  const bool blockRead = code == IOCTL_READ && inLength == 16 && address >= kBlockRead &&
                         address < kBlockRead + PRESERVED_BLOCK_SIZE;
  if (!ok || !g_unstable.active || !blockRead) return ok;
  if (address == kBlockRead) ++g_unstable.reads;
  if (g_unstable.reads % 2 == 0) return ok;
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t at = address - kBlockRead + i;
    if (at % 64 == 7) bytes[i] = static_cast<unsigned char>(bytes[i] | (at * 37 % 251) | 1);
  }
  return ok;
}

class JournalTest : public ModelTest {
 protected:
  JournalTest() { BlockJournalResetForTests(); }
  // Runs after the test body even when an ASSERT left it early, so the table that UnconfirmedBlock
  // installs does not stay for the next test.
  ~JournalTest() override { PlatformInstall(nullptr); }

  // The large-sector modem of the scenarios (an old header, 128 KiB sectors).
  void SetUpLargeSectors(sim::ModemScenario scenario = sim::ScenarioModem("large-sectors")) {
    SetUpModem(scenario, TestImage(kImageLength));
    // Taken before any run. Replug does not refresh it, so after several runs it still holds the
    // block that a restore has to bring back.
    before = world->modem->Flash();
  }

  // One start of the program, answering its questions in turn (then "Нет"):
  // the run's log lines and seam trace, and the host's copies as they stood
  // when the first large sector's erase went.
  int Run(std::vector<bool> answers = {}) {
    dialog.lines.clear();
    dialog.log.clear();
    dialog.questions.clear();
    dialog.answers = std::move(answers);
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
    // Copied out first, because the modem that owns this flash is destroyed two steps below.
    const Bytes flash = world->modem->Flash();
    scenario.priorSeed = 0;
    // The old modem goes before the new one is built. With the assignment alone, make_unique would
    // run first and two modems would exist on the same world for a moment.
    world->modem.reset();
    // These faults belong to the driver, which outlives the modem. Faults set in the scenario are
    // not touched, so Replug(hanging) still hangs, and neither are the host's file faults.
    world->driver.Faults().Clear();
    world->modem = std::make_unique<sim::Modem>(*world, scenario);
    // Must follow the construction: the new modem comes with a flash of its own, which the saved
    // one replaces.
    world->modem->MutableFlash() = flash;
  }
  void Replug() { Replug(sim::ScenarioModem("large-sectors")); }

  // Another modem in its place, with its own flash.
  void PlugIn(const sim::ModemScenario& scenario) {
    // Unlike Replug, the old flash is dropped here; the host and its journal folder are what the
    // two modems have in common.
    world->modem.reset();
    world->driver.Faults().Clear();
    world->modem = std::make_unique<sim::Modem>(*world, scenario);
  }

  // Modem A of the scenario, and B: the same model (the same flash header and
  // geometry, byte for byte), its own block.
  static sim::ModemScenario ModemB() {
    sim::ModemScenario b = sim::ScenarioModem("large-sectors");
    b.priorSeed = 2;
    return b;
  }

  // A first run that erases the first sector and never programs it: the
  // agent takes the program command and hangs. Its copy stays on the disk.
  void InterruptAtTheFirstSector(sim::ModemScenario scenario = sim::ScenarioModem("large-sectors")) {
    scenario.agentFault = sim::ModemScenario::AgentFault::Hang;
    scenario.faultAtCommand = 1;
    // The host is set up once: the program keeps the image it found.
    if (image.empty()) {
      SetUpModem(scenario, TestImage(kImageLength));
    } else {
      PlugIn(scenario);
    }
    before = world->modem->Flash();
    const Lines earlier = Journals();
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(dialog.lines.back(), kRetry);
    ASSERT_EQ(Journals().size(), earlier.size() + 1);
    for (const std::string& name : Journals())
      if (std::find(earlier.begin(), earlier.end(), name) == earlier.end()) journal = name;
    ASSERT_EQ(BlockOf(world->modem->Flash()), Bytes(PRESERVED_BLOCK_SIZE, 0xFF));
  }

  // Interrupted as above, the copy kept; the modem plugged in again with its
  // first sector as leave makes it.
  void Interrupted(void (*leave)(Bytes& flash, const Bytes& before)) {
    InterruptAtTheFirstSector();
    Replug();
    leave(world->modem->MutableFlash(), before);
  }

  std::string Folder() const { return world->host.programDataFolder + "\\LumoTarvelUpdate"; }
  Lines Journals() const {
    Lines names;
    const std::string inside = Folder() + "\\";
    for (const std::string& path : world->host.FilePaths())
      if (StartsWith(path, inside)) names.push_back(path.substr(inside.size()));
    return names;
  }
  Bytes FileOf(const std::string& name) const { return *world->host.FileBytes(Folder() + "\\" + name); }
  void Put(const std::string& name, const Bytes& bytes) {
    world->host.AddFolder(Folder());
    world->host.AddFile(Folder() + "\\" + name, bytes);
  }
  // A copy's record as the module reads it.
  JournalRecord RecordOf(const std::string& name) {
    BlockJournalResetForTests();
    EXPECT_EQ(ListJournals(), 1);
    JournalRecord record{};
    EXPECT_EQ(ReadJournal(name.c_str(), &record), 1) << name;
    return record;
  }
  Bytes BlockIn(const std::string& name) {
    const JournalRecord record = RecordOf(name);
    return {record.block, record.block + PRESERVED_BLOCK_SIZE};
  }

  Lines LogAfterAnnouncement() const { return {dialog.lines.begin() + 1, dialog.lines.end()}; }
  long TraceIndex(const std::string& prefix) const {
    for (std::size_t i = 0; i < trace.size(); ++i)
      if (StartsWith(trace[i], prefix)) return static_cast<long>(i);
    return -1;
  }
  std::ptrdiff_t LineIndex(const std::string& line) const {
    const auto it = std::find(dialog.lines.begin(), dialog.lines.end(), line);
    return it == dialog.lines.end() ? -1 : it - dialog.lines.begin();
  }
  Lines FileCalls() const {
    Lines calls;
    for (const std::string& line : trace)
      for (const char* call : {"program-data-dir", "create-private-dir", "check-private-dir", "write-file", "read-file",
                               "remove-file", "remove-dir", "list-files"})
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
  bool FlashUntouched() const { return world->modem->ErasedSectors().empty(); }
  // The run updated the modem and its block is the one it had before the
  // interrupted run.
  void ExpectUpdatedWithItsBlock() {
    EXPECT_TRUE(Succeeded()) << dialog.log;
    EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(before));
    EXPECT_EQ(LogCount(kLost), 0);
  }

  Bytes before;
  std::string journal;
  Lines trace;
  std::vector<std::pair<std::string, Bytes>> journalsAtErase;
  std::size_t firstRequest = 0;

 private:
  // Static, as the trace takes a plain function pointer; Run passes the fixture as the context. It
  // is called during the update, while the journal is still on the host.
  static void Collect(const char* line, void* context) {
    auto* test = static_cast<JournalTest*>(context);
    test->trace.emplace_back(line);
    // Once a copy has been taken, a repeat of the same erase command adds nothing, so the size of
    // journalsAtErase is the number of journals at the first erase.
    if (!StartsWith(line, kFirstErase) || !test->journalsAtErase.empty()) return;
    for (const std::string& name : test->Journals())
      test->journalsAtErase.emplace_back(name, *test->world->host.FileBytes(test->Folder() + "\\" + name));
  }
};

// ---- a run that starts from a healthy modem ---------------------------------

TEST_F(JournalTest, TheBlockIsOnTheDiskFromBeforeTheFirstEraseUntilItReadsBack) {
  SetUpLargeSectors();
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}))
      << "a successful run's log as it always was";
  EXPECT_TRUE(dialog.questions.empty());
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

  // What the copy held at the erase: this modem, its block as it was, when.
  const auto& [name, bytes] = journalsAtErase.front();
  Put(name, bytes);
  const JournalRecord record = RecordOf(name);
  EXPECT_EQ(Bytes(record.block, record.block + PRESERVED_BLOCK_SIZE), BlockOf(before));
  EXPECT_EQ(record.identity.sectorSize, 0x20000u);
  EXPECT_EQ(record.identity.blockOffset, PRESERVED_BLOCK_OFFSET);
  EXPECT_EQ(std::memcmp(record.identity.flashHeader, FlashHeaderAsRead(), FLASH_HEADER_SIZE), 0) << "the header as read";
  EXPECT_EQ(record.flags, 0u);
  EXPECT_EQ((std::vector<int>{record.made.year, record.made.month, record.made.day, record.made.hour}),
            (std::vector<int>{2027, 1, 5, 12}));
  RemoveJournal(name.c_str());

  EXPECT_TRUE(Journals().empty());
  EXPECT_FALSE(world->host.HasFolder(Folder())) << "nothing left behind";
}

// The parameter is the erase size. With 4 KiB or 64 KiB sectors the image's first sector does not
// include the preserved block, so there is nothing to save.
class SmallSectors : public JournalTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SmallSectors, TouchNoFileOnTheHost) {
  sim::ModemScenario scenario;
  scenario.eraseSize = GetParam();
  SetUpModem(scenario, TestImage(kImageLength));
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(FileCalls(), Lines{});
  // A second witness beside the trace: the host model's own record of changes to its files.
  EXPECT_TRUE(world->host.fileEvents.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallSectors, ::testing::Values(0x1000u, 0x10000u),
                         [](const auto& param) { return "0x" + Hex32(param.param); });

TEST_F(JournalTest, ARunThatNeverErasesTakesItsCopyAway) {
  sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
  scenario.agentFault = sim::ModemScenario::AgentFault::NeverReady;
  SetUpLargeSectors(scenario);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(world->modem->Flash(), before);
  EXPECT_EQ(world->host.fileEvents.size(), 4u);  // the folder, the copy, and both gone again
  EXPECT_TRUE(Journals().empty());
  EXPECT_FALSE(world->host.HasFolder(Folder()));
  EXPECT_EQ(LogCount(kRetry), 0) << "the flash was not touched";
}

struct JournalFault {
  const char* label;
  void (*arrange)(sim::HostModel& host, const std::string& folder);
  std::string line;
  bool folderAfter;
};

class NoCopyOnTheDisk : public JournalTest, public ::testing::WithParamInterface<JournalFault> {};

// Without its copy on the disk the block would live in memory alone while
// the sector is erased; a folder that others can change may hold anything.
// The update stops before that, says why, and leaves no folder it made.
TEST_P(NoCopyOnTheDisk, NoErase) {
  const JournalFault& c = GetParam();
  SetUpLargeSectors();
  c.arrange(world->host, Folder());
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), Lines{c.line});
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(world->modem->Flash(), before);
  EXPECT_TRUE(Journals().empty());
  EXPECT_EQ(world->host.HasFolder(Folder()), c.folderAfter);
  EXPECT_EQ(world->driver.Ends(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoCopyOnTheDisk,
    ::testing::Values(
        JournalFault{"disk_full", [](sim::HostModel& h, const std::string&) { h.fileFaults.write = 112; },
                     "\r\nОШИБКА: не удалось сохранить резервную копию служебных данных модема в папке " + kFolder +
                         ": на диске нет места (код ошибки Windows 112). Прошивка модема не изменена. Освободите место "
                         "на диске и запустите программу обновления модема еще раз.\r\n",
                     false},
        JournalFault{"folder_refused", [](sim::HostModel& h, const std::string&) { h.fileFaults.createFolder = 5; },
                     "\r\nОШИБКА: не удалось сохранить резервную копию служебных данных модема в папке " + kFolder +
                         " (код ошибки Windows 5). Прошивка модема не изменена. Запустите программу обновления модема "
                         "еще раз.\r\n",
                     false},
        JournalFault{"listing_refused",
                     [](sim::HostModel& h, const std::string& f) {
                       h.AddFolder(f);
                       h.fileFaults.list = 5;
                     },
                     "\r\nОШИБКА: не удалось просмотреть папку " + kFolder +
                         ", в которой программа хранит резервные копии служебных данных модема (код ошибки Windows 5). "
                         "Прошивка модема не изменена. Запустите программу обновления модема еще раз.\r\n",
                     true},
        JournalFault{"no_data_folder", [](sim::HostModel& h, const std::string&) { h.fileFaults.programData = 2; },
                     "\r\nОШИБКА: не удалось найти папку для резервных копий служебных данных модема (код ошибки "
                     "Windows 2). Прошивка модема не изменена.\r\n",
                     false},
        JournalFault{"junction_for_the_folder",
                     [](sim::HostModel& h, const std::string& f) { h.PlantReparsePoint(f); },
                     "\r\nОШИБКА: папка " + kFolder +
                         ", в которой программа хранит резервные копии служебных данных модема, оказалась ссылкой на "
                         "другое место диска. Прошивка модема не изменена. Удалите эту ссылку и запустите программу "
                         "обновления модема еще раз.\r\n",
                     false},
        JournalFault{"folder_made_by_a_user",
                     [](sim::HostModel& h, const std::string& f) { h.AddFolder(f, sim::HostModel::FolderMaker::User); },
                     "\r\nОШИБКА: папку " + kFolder +
                         ", в которой программа хранит резервные копии служебных данных модема, может изменять не "
                         "только администратор компьютера. Прошивка модема не изменена. Обратитесь к администратору "
                         "компьютера: изменять эту папку должны только администраторы.\r\n",
                     true},
        JournalFault{"a_file_for_the_folder", [](sim::HostModel& h, const std::string& f) { h.AddFile(f); },
                     "\r\nОШИБКА: на месте папки " + kFolder +
                         ", в которой программа хранит резервные копии служебных данных модема, находится файл. "
                         "Прошивка модема не изменена. Удалите или переименуйте этот файл и запустите программу "
                         "обновления модема еще раз.\r\n",
                     false},
        JournalFault{"link_for_a_copy",
                     [](sim::HostModel& h, const std::string& f) {
                       h.AddFolder(f);
                       h.PlantReparsePoint(f + "\\block-12345678.journal");
                     },
                     "\r\nОШИБКА: файл " + kFolder +
                         "\\block-12345678.journal в папке резервных копий служебных данных модема оказался ссылкой на "
                         "другое место диска. Прошивка модема не изменена. Удалите этот файл и запустите программу "
                         "обновления модема еще раз.\r\n",
                     true}),
    ByLabel());

// ---- the run after an interrupted one: the same modem, the same computer ----

enum class Outcome { Restored, Asked, NoLongerNeeded };

// One state of the flash at the second run's start, with what the run must then do with the
// journal. The leave function changes a flash whose first sector is already erased.
struct FlashState {
  const char* label;
  // The block area (and more) as the interruption left it; before is the flash at power-up.
  void (*leave)(Bytes& flash, const Bytes& before);
  Outcome outcome;
};

class AfterAnInterruption : public JournalTest, public ::testing::WithParamInterface<FlashState> {};

// Whatever a cut-short erase or programming left, the flash shows it is this
// modem's block, and it goes back without a question; a block that reads
// erased proves nothing, and the user is asked (here answering "Да").
TEST_P(AfterAnInterruption, TheCopyGoesBack) {
  const FlashState& c = GetParam();
  Interrupted(c.leave);
  ASSERT_EQ(Run({true}), 0);
  ExpectUpdatedWithItsBlock();
  EXPECT_EQ(LogCount(kRetry), 0);
  switch (c.outcome) {
    case Outcome::Restored:
      EXPECT_EQ(dialog.lines[1], Restored(journal));
      EXPECT_TRUE(dialog.questions.empty());
      EXPECT_TRUE(Journals().empty()) << "gone once the block read back";
      EXPECT_FALSE(world->host.HasFolder(Folder()));
      break;
    case Outcome::Asked:
      EXPECT_EQ(dialog.lines[1], Offered(journal));
      EXPECT_EQ(dialog.lines[2], Taken(journal));
      EXPECT_EQ(dialog.questions.size(), 1u);
      // Put in on the user's word: marked used, and kept for good.
      ASSERT_EQ(Journals().size(), 2u);
      EXPECT_EQ(RecordOf(Journals()[0]).flags | RecordOf(Journals()[1]).flags, JOURNAL_USED);
      EXPECT_EQ(LogCount(KeptAfterUse(journal)), 1);
      break;
    case Outcome::NoLongerNeeded:
      EXPECT_EQ(dialog.lines[1], NoLongerNeeded(journal));
      EXPECT_TRUE(Journals().empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, AfterAnInterruption,
    ::testing::Values(
        FlashState{"erased", Erased, Outcome::Asked},
        FlashState{"erase_cut_short_bit_by_bit",
                   [](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 1); }, Outcome::Restored},
        // An erase all but done: the bits left prove the block only from 128
        // bits of evidence on; below, another modem's copy could pass too.
        FlashState{"erase_cut_short_120_bits_left", ErasedButForZeros<120>, Outcome::Asked},
        FlashState{"erase_cut_short_136_bits_left", ErasedButForZeros<136>, Outcome::Restored},
        FlashState{"erase_cut_short_nearly_done",
                   [](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.995, 2); }, Outcome::Restored},
        FlashState{"erase_cut_short_low_bits_of_every_byte",
                   [](Bytes& f, const Bytes& b) {
                     for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < kFirstSectorEnd; ++i)
                       f[i] = static_cast<std::uint8_t>(b[i] | 0x0F);
                   },
                   Outcome::Restored},
        FlashState{"erase_cut_short_every_other_page_kept",
                   [](Bytes& f, const Bytes& b) {
                     Erased(f, b);
                     for (std::size_t page = 256; page < 0x20000; page += 512)
                       std::copy_n(b.begin() + PRESERVED_BLOCK_OFFSET + static_cast<long>(page), 256,
                                   f.begin() + PRESERVED_BLOCK_OFFSET + static_cast<long>(page));
                   },
                   Outcome::Restored},
        // The image header's page kept, the block's erased bit by bit: the
        // header in place does not hide the interruption.
        FlashState{"erase_cut_short_the_image_header_intact",
                   [](Bytes& f, const Bytes& b) {
                     PartlyErased(f, b, 0.8, 3);
                     std::copy_n(b.begin() + IMAGE_START_OFFSET, 256, f.begin() + IMAGE_START_OFFSET);
                   },
                   Outcome::Restored},
        FlashState{"erased_the_image_header_intact",
                   [](Bytes& f, const Bytes& b) {
                     Erased(f, b);
                     std::copy_n(b.begin() + IMAGE_START_OFFSET, 256, f.begin() + IMAGE_START_OFFSET);
                   },
                   Outcome::Asked},
        FlashState{"first_half_programmed_again",
                   [](Bytes& f, const Bytes& b) {
                     Erased(f, b);
                     std::copy_n(b.begin() + PRESERVED_BLOCK_OFFSET, PRESERVED_BLOCK_SIZE / 2,
                                 f.begin() + PRESERVED_BLOCK_OFFSET);
                   },
                   Outcome::Restored},
        FlashState{"programming_cut_short_bit_by_bit",
                   [](Bytes& f, const Bytes& b) { PartlyProgrammed(f, b, 0.05, 4); }, Outcome::Restored},
        FlashState{"programmed_to_its_end",
                   [](Bytes& f, const Bytes& b) {
                     Erased(f, b);
                     SetBlock(f, BlockOf(b));
                   },
                   Outcome::NoLongerNeeded}),
    ByLabel());

// Asked, and "Нет": the copy is not used, and the modem in the state an
// interruption leaves is not erased either, unless the user says so again.
TEST_F(JournalTest, ACopyDeclinedLeavesTheModemAsItIsAndTheCopyOnTheDisk) {
  Interrupted(Erased);
  const Bytes flash = world->modem->Flash();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{Offered(journal), Declined(journal), kNoCopyHere, kRefusedByNo}));
  ASSERT_EQ(dialog.questions.size(), 2u);
  EXPECT_NE(dialog.questions[0].find("сделанная 05.01.2027 в 12:00, когда начиналось обновление"), std::string::npos);
  EXPECT_NE(dialog.questions[1].find("Обновить модем без его служебных данных?"), std::string::npos);
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(world->modem->Flash(), flash);
  EXPECT_EQ(Journals(), Lines{journal});
  EXPECT_EQ(RecordOf(journal).flags, 0u);
}

// A bit of the flash that is 0 where the copy has a 1 cannot come from the
// copy's block: that is another block, and the modem is in the state an
// interruption leaves with no copy of its own here. No erase, and the copy
// stays, unless the user chooses to go on without the data.
TEST_F(JournalTest, ABlockTheCopyCannotHaveLeftIsNotTakenForIt) {
  Interrupted([](Bytes& f, const Bytes& b) {
    PartlyErased(f, b, 0.9, 5);
    const std::uint32_t at = PRESERVED_BLOCK_OFFSET + 0x1234;
    f[at] = static_cast<std::uint8_t>(b[at] ^ 0xFF) & 0x7F;  // a 0 where the copy has a 1, at least in bit 7
  });
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{OthersCopy(journal), kNoCopyHere, kRefusedByNo}));
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(Journals(), Lines{journal});
}

// The log's times come from the copy; without a time the words change.
TEST_F(JournalTest, ACopyWithoutATimeIsOfferedAsOneOfTheEarlierUpdates) {
  world->host.localClockError = 1;
  Interrupted(Erased);
  ASSERT_EQ(Run({true}), 0);
  ExpectUpdatedWithItsBlock();
  ASSERT_EQ(dialog.questions.size(), 1u);
  EXPECT_NE(dialog.questions[0].find("сделанная при одном из прошлых обновлений"), std::string::npos);
  EXPECT_NE(dialog.questions[0].find("было прервано на этом компьютере"), std::string::npos);
}

// The restore itself interrupted: the copy is still there, still fits, and
// the next run restores it.
TEST_F(JournalTest, ARestoreCutShortAgainIsRestoredTheNextTime) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.7, 6); });
  const Lines journals = Journals();
  sim::ModemScenario hanging = sim::ScenarioModem("large-sectors");
  hanging.agentFault = sim::ModemScenario::AgentFault::Hang;
  hanging.faultAtCommand = 1;
  Replug(hanging);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  EXPECT_EQ(dialog.lines.back(), kRetry);
  EXPECT_EQ(Journals(), journals) << "the same copy, neither removed nor doubled";

  Replug();
  ASSERT_EQ(Run({true}), 0);  // erased whole by now: asked
  ExpectUpdatedWithItsBlock();
}

// Cells the erase cut short read differently each time: both reads are
// judged against the copy, and it goes back.
TEST_F(JournalTest, UnstableCellsAreJudgedAgainstTheCopy) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.6, 7); });
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = UnstableControl;
  g_unstable = {true, 0};
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  ExpectUpdatedWithItsBlock();
  EXPECT_TRUE(Journals().empty());
}

TEST_F(JournalTest, UnstableCellsWithoutACopyStopTheUpdate) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.6, 8); });
  world->host.DeleteFolderTree(Folder());
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = UnstableControl;
  g_unstable = {true, 0};
  PlatformInstall(&table);
  ASSERT_EQ(Run({true}), 0);
  EXPECT_EQ(LogAfterAnnouncement(), Lines{kUnstable});
  EXPECT_TRUE(dialog.questions.empty()) << "nothing to ask: no block to write";
  EXPECT_TRUE(FlashUntouched());
}

// ---- without a copy here ------------------------------------------------------

struct WithoutCopy {
  const char* label;
  void (*arrange)(sim::HostModel& host, const std::string& folder, const std::string& journal);
  std::string (*note)(const std::string& journal);  // the line about the folder's file, if any
};

class InterruptedWithoutACopy : public JournalTest, public ::testing::WithParamInterface<WithoutCopy> {};

// Updated on another computer or account, the folder deleted, the copy
// damaged: the update stops before any erase and says what to do, unless the
// user chooses to go on without the modem's data; then the log says before
// the verdict that their former content is lost.
TEST_P(InterruptedWithoutACopy, AsksAndStopsUnlessTheUserSaysYes) {
  const WithoutCopy& c = GetParam();
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 9); });
  c.arrange(world->host, Folder(), journal);
  const Bytes flash = world->modem->Flash();
  Lines told = c.note != nullptr ? Lines{c.note(journal)} : Lines{};
  told.push_back(kNoCopyHere);

  ASSERT_EQ(Run(), 0);
  Lines refused = told;
  refused.push_back(kRefusedByNo);
  EXPECT_EQ(LogAfterAnnouncement(), refused);
  ASSERT_EQ(dialog.questions.size(), 1u);
  EXPECT_NE(dialog.questions[0].find("программу обновления модема на том компьютере, где обновление было прервано"),
            std::string::npos)
      << dialog.questions[0];
  EXPECT_NE(dialog.questions[0].find("Если не уверены, нажмите \"Нет\"."), std::string::npos);
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(world->modem->Flash(), flash);

  ASSERT_EQ(Run({true}), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(dialog.lines[told.size() + 1], kGoingOnWithout);
  const std::ptrdiff_t lost = LineIndex(kLost);
  ASSERT_GT(lost, 0);
  EXPECT_EQ(dialog.lines[static_cast<std::size_t>(lost) + 1], kChecking) << "said before the verdict";
  EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(flash)) << "the block as it read";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, InterruptedWithoutACopy,
    ::testing::Values(
        WithoutCopy{"folder_deleted",
                    [](sim::HostModel& h, const std::string& f, const std::string&) { h.DeleteFolderTree(f); },
                    nullptr},
        WithoutCopy{"copy_damaged",
                    [](sim::HostModel& h, const std::string& f, const std::string& j) {
                      Bytes bytes = *h.FileBytes(f + "\\" + j);
                      bytes[1000] ^= 0x40;
                      h.AddFile(f + "\\" + j, bytes);
                    },
                    [](const std::string& j) {
                      return "Внимание! Файл резервной копии служебных данных модема " + Path(j) +
                             " поврежден; он не используется и остается на компьютере.\r\n";
                    }}),
    ByLabel());

// A healthy modem's block goes into its copy and the update goes on: no
// question where nothing was interrupted, however the block reads.
TEST_F(JournalTest, AHealthyModemWithAnErasedBlockIsUpdatedWithoutAQuestion) {
  sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
  SetUpLargeSectors(scenario);
  SetBlock(world->modem->MutableFlash(), Bytes(PRESERVED_BLOCK_SIZE, 0xFF));
  before = world->modem->Flash();
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_TRUE(dialog.questions.empty());
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}));
}

// A run that updated the modem to its end once already leaves the image
// header and the first sector's image bytes as this run writes them; one
// cut short while programming them leaves part of their 0 bits: that is an
// interruption too.
TEST_F(JournalTest, AFirstSectorProgrammedPartlyWithTheImageIsAnInterruption) {
  SetUpLargeSectors();
  ASSERT_EQ(Run(), 0);
  ASSERT_TRUE(Succeeded());
  world->host.DeleteFolderTree(Folder());
  Replug();
  Bytes& flash = world->modem->MutableFlash();
  const Bytes updated = flash;
  std::mt19937 random(10);
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < kFirstSectorEnd; ++i)
    flash[i] = static_cast<std::uint8_t>(~(static_cast<std::uint8_t>(~updated[i]) & RandomBits(random, 0.5)));
  std::copy_n(updated.begin() + IMAGE_START_OFFSET, 8, flash.begin() + IMAGE_START_OFFSET);  // the header in place
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kNoCopyHere, kRefusedByNo}));
  EXPECT_TRUE(FlashUntouched());

  // Programmed to its end: nothing interrupted.
  std::copy(updated.begin() + PRESERVED_BLOCK_OFFSET, updated.begin() + kFirstSectorEnd,
            flash.begin() + PRESERVED_BLOCK_OFFSET);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_TRUE(dialog.questions.empty());
}

// ---- another modem of the same model ------------------------------------------

// Modem A is interrupted and leaves its copy. Modem B, of the same model,
// healthy: A's copy is another modem's and stays.
TEST_F(JournalTest, AnotherHealthyModemOfTheModelLeavesTheCopyAlone) {
  InterruptAtTheFirstSector();
  PlugIn(ModemB());
  const Bytes ownBlock = BlockOf(world->modem->Flash());
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(dialog.lines[1], OthersCopy(journal));
  EXPECT_EQ(std::memcmp(FlashHeaderAsRead(), RecordOf(journal).identity.flashHeader, FLASH_HEADER_SIZE), 0)
      << "one header for the whole model";
  EXPECT_EQ(BlockOf(world->modem->Flash()), ownBlock);
  EXPECT_EQ(Journals(), Lines{journal});
}

// Modem B interrupted elsewhere, its block erased: A's copy fits any erased
// block, and proves nothing. "Нет" leaves B as it is and A's copy for A.
// "Да" puts it into B on the user's word; the copy is kept nonetheless, and
// A gets its block back when it comes.
TEST_F(JournalTest, AnotherModemOfTheModelGetsACopyOnlyOnTheUsersWordAndTheCopyStaysForItsOwn) {
  InterruptAtTheFirstSector();
  const Bytes blockOfA = BlockOf(before);
  const Bytes flashOfA = world->modem->Flash();

  PlugIn(ModemB());
  Erased(world->modem->MutableFlash(), before);
  const Bytes flashOfB = world->modem->Flash();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{Offered(journal), Declined(journal), kNoCopyHere, kRefusedByNo}));
  EXPECT_EQ(world->modem->Flash(), flashOfB);
  EXPECT_EQ(Journals(), Lines{journal});

  ASSERT_EQ(Run({true}), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(BlockOf(world->modem->Flash()), blockOfA) << "what the user chose";
  ASSERT_EQ(Journals().size(), 2u) << "the copy and its used mark";
  const Lines files = Journals();

  // B again, healthy, holding A's block: the copy stays all the same, without
  // a word: this run has nothing new to tell of it.
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}));
  EXPECT_EQ(Journals(), files);

  // A third modem of the model, healthy: a copy put into a modem on the
  // user's word is not named either.
  sim::ModemScenario c = sim::ScenarioModem("large-sectors");
  c.priorSeed = 3;
  PlugIn(c);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}));
  EXPECT_EQ(Journals(), files);

  // A comes back.
  PlugIn(sim::ScenarioModem("large-sectors"));
  world->modem->MutableFlash() = flashOfA;
  ASSERT_EQ(Run({true}), 0);
  EXPECT_EQ(BlockOf(world->modem->Flash()), blockOfA);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(Journals(), files);
}

// Both modems interrupted on this computer: each one's flash proves its own
// copy, whichever comes first.
TEST_F(JournalTest, TwoInterruptedModemsOfTheModelEachGetTheirOwn) {
  InterruptAtTheFirstSector();
  const Bytes beforeA = before;
  Bytes flashOfA = world->modem->Flash();
  PartlyErased(flashOfA, beforeA, 0.9, 11);
  InterruptAtTheFirstSector(ModemB());
  const Bytes beforeB = before;
  Bytes flashOfB = world->modem->Flash();
  PartlyErased(flashOfB, beforeB, 0.9, 12);
  ASSERT_EQ(Journals().size(), 2u);

  PlugIn(ModemB());
  world->modem->MutableFlash() = flashOfB;
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(beforeB));
  EXPECT_EQ(Journals().size(), 1u);

  PlugIn(sim::ScenarioModem("large-sectors"));
  world->modem->MutableFlash() = flashOfA;
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(BlockOf(world->modem->Flash()), BlockOf(beforeA));
  EXPECT_TRUE(Journals().empty());
}

// Copies of two other modems of the model, in one line that names them.
TEST_F(JournalTest, OtherModemsCopiesAreToldInOneLine) {
  InterruptAtTheFirstSector();
  const std::string ofA = journal;
  InterruptAtTheFirstSector(ModemB());
  const std::string ofB = journal;
  sim::ModemScenario c = sim::ScenarioModem("large-sectors");
  c.priorSeed = 3;
  PlugIn(c);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  const Lines names = Journals();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(LogAfterAnnouncement(),
            (Lines{OthersCopies(names[0] + ", " + names[1]), kUpdating, kChecking, kUpdated, dialog.lines.back()}));
  EXPECT_NE(LogCount(ofA), 0);
  EXPECT_NE(LogCount(ofB), 0);
}

// Copies of other models and geometries are kept, and concern no modem of
// this one: nothing is said of them.
struct OtherModel {
  const char* label;
  void (*shape)(sim::ModemScenario& scenario);
};

class AnotherModel : public JournalTest, public ::testing::WithParamInterface<OtherModel> {};

TEST_P(AnotherModel, NeverTakesTheCopy) {
  InterruptAtTheFirstSector();
  sim::ModemScenario scenario = sim::ScenarioModem("large-sectors");
  GetParam().shape(scenario);
  PlugIn(scenario);
  Erased(world->modem->MutableFlash(), before);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kNoCopyHere, kRefusedByNo})) << "nothing of a copy no modem here needs";
  EXPECT_TRUE(dialog.questions.size() == 1u) << "only whether to go on without the data";
  EXPECT_TRUE(FlashUntouched());
  EXPECT_EQ(Journals(), Lines{journal});
}

INSTANTIATE_TEST_SUITE_P(
    Models, AnotherModel,
    ::testing::Values(OtherModel{"other_header_bytes", [](sim::ModemScenario& s) { s.modelSeed = 2; }},
                      OtherModel{"other_flash_parameter", [](sim::ModemScenario& s) { s.flashParam = 0x00C0FFEF; }},
                      OtherModel{"other_sectors",
                                 [](sim::ModemScenario& s) {
                                   s.eraseSize = 0x40000;
                                   s.trailerSectorSize = 0x40000;
                                 }}),
    ByLabel());

// ---- several copies ---------------------------------------------------------

// Two copies the flash proves, with different blocks: which one is this
// modem's only the user can tell; asked newest first.
TEST_F(JournalTest, SeveralProvenCopiesAreOfferedNewestFirst) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 13); });
  const JournalRecord record = RecordOf(journal);
  Bytes moreZeros(record.block, record.block + PRESERVED_BLOCK_SIZE);
  for (std::size_t i = 0; i < moreZeros.size(); i += 3) moreZeros[i] = static_cast<std::uint8_t>(moreZeros[i] & 0xFE);
  const CalendarTime later{2027, 1, 6, 9, 30, 0};
  char newer[JOURNAL_NAME_CAPACITY] = {};
  ASSERT_EQ(WriteJournal(record.identity, moreZeros.data(), 0, &later, newer), 1);

  ASSERT_EQ(Run({false, true}), 0);
  EXPECT_EQ(dialog.lines[1], Offered(newer, "06.01.2027 в 09:30"));
  EXPECT_EQ(dialog.lines[2], Declined(newer));
  EXPECT_EQ(dialog.lines[3], Offered(journal));
  EXPECT_EQ(dialog.lines[4], Taken(journal));
  ExpectUpdatedWithItsBlock();
}

// Files of one block and identity are one copy, whatever their names, and
// the earliest time is its time.
TEST_F(JournalTest, FilesOfOneBlockAreOneCopy) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 14); });
  Put("block-00000001.journal", FileOf(journal));
  ASSERT_EQ(Run(), 0);
  ExpectUpdatedWithItsBlock();
  EXPECT_TRUE(dialog.questions.empty()) << "one copy, proven";
  EXPECT_TRUE(Journals().empty()) << "every file of it removed";
}

// ---- leftovers of crashes and of the user ------------------------------------

// A crash lost the rename: only the complete ".new" is there. It is the copy.
TEST_F(JournalTest, ACopyWhoseRenameWasLostIsUsed) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 15); });
  const Bytes bytes = FileOf(journal);
  world->host.RemoveFile(Path(journal));
  Put(journal + ".new", bytes);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal + ".new"));
  ExpectUpdatedWithItsBlock();
  EXPECT_FALSE(world->host.HasFolder(Folder()));
}

// A ".new" cut short before its rename was never anyone's copy: it goes, and
// a healthy modem's run leaves nothing behind.
TEST_F(JournalTest, ACutShortNewFileIsClearedAway) {
  SetUpLargeSectors();
  Put("block-0badf00d.journal.new", Bytes(12345, 0));
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}));
  EXPECT_FALSE(world->host.HasFolder(Folder()));
}

// Explorer's copy of a copy has a name longer than the program gives: it is
// not the program's, is never read or touched, and nothing reads past a name.
TEST_F(JournalTest, ANameOfAnyLengthIsSafe) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 16); });
  const std::string copy = journal.substr(0, 14) + " - Copy (2).journal";
  Put(copy, FileOf(journal));
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  ExpectUpdatedWithItsBlock();
  EXPECT_EQ(Journals(), Lines{copy});
  EXPECT_EQ(LogCount("Copy"), 0);
}

TEST_F(JournalTest, ANameTooLongIsNoCopyAtAll) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 17); });
  const Bytes bytes = FileOf(journal);
  world->host.DeleteFolderTree(Folder());
  Put(journal.substr(0, 14) + "-0123456789abcdef.journal", bytes);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kNoCopyHere, kRefusedByNo}));
}

// ---- a copy another program holds --------------------------------------------

// The first reads of the copy fail as a virus scanner's hold makes them fail.
int g_heldReads = 0;
std::uint32_t g_heldError = 0;

bool HeldRead(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  g_heldError = g_heldReads > 0 ? 32 : 0;
  if (g_heldReads-- > 0) return false;
  return SimPlatformApi().readFile(path, buffer, capacity, length);
}

std::uint32_t HeldLastError() { return g_heldError != 0 ? g_heldError : SimPlatformApi().lastError(); }

class HeldCopy : public JournalTest {
 protected:
  void Hold(int reads) {
    static PlatformApi table;
    table = SimPlatformApi();
    table.readFile = HeldRead;
    table.lastError = HeldLastError;
    g_heldReads = reads;
    PlatformInstall(&table);
  }
};

TEST_F(HeldCopy, ForAMomentIsWaitedFor) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 18); });
  Hold(5);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  ExpectUpdatedWithItsBlock();
}

TEST_F(HeldCopy, ForLongerIsToldWithWhatToDoAndNothingIsErased) {
  Interrupted([](Bytes& f, const Bytes& b) { PartlyErased(f, b, 0.9, 19); });
  Hold(1000);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogAfterAnnouncement(),
            (Lines{"Внимание! Резервную копию служебных данных модема " + Path(journal) +
                       " не удалось прочитать (код ошибки Windows 32); она не используется и остается на компьютере.\r\n",
                   "Внимание! Обновление этого модема было прервано, и его служебные данные стерты или повреждены. "
                   "Резервную копию " +
                       Path(journal) +
                       " сейчас не удается прочитать (код ошибки Windows 32): закройте программы, которые ее "
                       "используют, и запустите программу обновления модема еще раз.\r\n",
                   kRefusedByNo}));
  ASSERT_EQ(dialog.questions.size(), 1u);
  EXPECT_NE(dialog.questions[0].find("Закройте программы, которые ее используют"), std::string::npos);
  EXPECT_TRUE(FlashUntouched());

  g_heldReads = 0;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  ExpectUpdatedWithItsBlock();
}

// ---- copies that are not needed any more --------------------------------------

// A copy whose block the modem holds unchanged goes; one put into a modem on
// the user's word stays, since this modem may hold it only because it was
// put there.
TEST_F(JournalTest, ACopyTheModemHoldsGoesUnlessItWasUsed) {
  SetUpLargeSectors();
  ASSERT_EQ(Run(), 0);
  JournalIdentity identity{};  // this modem's, as the run read it
  std::memcpy(identity.flashHeader, FlashHeaderAsRead(), FLASH_HEADER_SIZE);
  identity.sectorSize = 0x20000;
  identity.flashBase = 0xBC000000;
  identity.flashSize = 0x1000000;
  identity.blockOffset = PRESERVED_BLOCK_OFFSET;
  const Bytes block = BlockOf(before);
  char name[JOURNAL_NAME_CAPACITY] = {};
  BlockJournalResetForTests();
  ASSERT_EQ(ListJournals(), 1);
  ASSERT_EQ(WriteJournal(identity, block.data(), 0, nullptr, name), 1);
  Replug();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], NoLongerNeeded(name));
  EXPECT_TRUE(Journals().empty());

  BlockJournalResetForTests();
  ASSERT_EQ(ListJournals(), 1);
  ASSERT_EQ(WriteJournal(identity, block.data(), JOURNAL_USED, nullptr, name), 1);
  Replug();
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded());
  // Kept for good, and told about in the run that put it in: not again in
  // every run after.
  EXPECT_EQ(LogAfterAnnouncement(), (Lines{kUpdating, kChecking, kUpdated, dialog.lines.back()}));
  EXPECT_EQ(Journals(), Lines{name});
}

// Put back on the user's word means marked first: a mark that cannot be
// written stops the update before anything is erased.
TEST_F(JournalTest, AUsedMarkThatCannotBeWrittenStopsTheUpdate) {
  Interrupted(Erased);
  world->host.fileFaults.write = 112;
  ASSERT_EQ(Run({true}), 0);
  EXPECT_EQ(dialog.lines.back(),
            "\r\nОШИБКА: не удалось отметить резервную копию служебных данных модема " + Path(journal) +
                " как восстановленную (код ошибки Windows 112). Прошивка модема не изменена. Запустите программу "
                "обновления модема еще раз.\r\n");
  EXPECT_TRUE(FlashUntouched());
  world->host.fileFaults = {};
  EXPECT_EQ(Journals(), Lines{journal});
}

// ---- a block that does not read back ----------------------------------------

// Reads of the block's first piece after the first two (the read-back) misread or fail.
int g_blockReads = 0;
int g_badReadBacks = 0;
// Chooses between the two ways the read-back goes wrong: the call fails, or it succeeds with one
// bit changed.
bool g_failTheReadBack = false;

bool MisreadingControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                       std::uint32_t outLength) {
  const std::uint32_t address = in != nullptr && inLength >= 4 ? LoadWord(in) : 0;
  const bool ok = SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
  if (!ok || code != IOCTL_READ || inLength != 16 || address != kBlockRead || ++g_blockReads <= 2) return ok;
  if (g_blockReads > 2 + g_badReadBacks) return ok;
  if (g_failTheReadBack) return false;
  static_cast<unsigned char*>(out)[5] ^= 0x01;
  return true;
}

struct ReadBack {
  const char* label;
  int badReads;
  bool fail;
};

class UnconfirmedBlock : public JournalTest, public ::testing::WithParamInterface<ReadBack> {};

TEST_P(UnconfirmedBlock, KeepsItsCopyAndTheRunIsNoSuccess) {
  SetUpLargeSectors();
  g_blockReads = 0;
  g_badReadBacks = GetParam().badReads;
  g_failTheReadBack = GetParam().fail;
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = MisreadingControl;
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_EQ(LogCount("\r\nОШИБКА: служебные данные модема после записи прочитаны не такими, какими были записаны. Их "
                     "резервная копия остается в файле " +
                     Path(Journals().front()) +
                     ": при следующем запуске программы обновления модема на этом компьютере данные модема будут "
                     "проверены по ней.\r\n"),
            1);
  EXPECT_EQ(world->modem->ErasedSectors().size(), ExpectedSectors(0x20000).size()) << "the image written to its end";
  EXPECT_EQ(LogCount(kChecking), 0);
  EXPECT_FALSE(Succeeded());
  EXPECT_EQ(dialog.lines.back(), kRetry);
}

INSTANTIATE_TEST_SUITE_P(ReadBacks, UnconfirmedBlock,
                         ::testing::Values(ReadBack{"reads_other_bytes_twice", 2, false},
                                           ReadBack{"fails_twice", 2, true}),
                         ByLabel());

TEST_P(UnconfirmedBlock, ButOnlyOnceIsReadAgainAndConfirmed) {
  SetUpLargeSectors();
  g_blockReads = 0;
  g_badReadBacks = 1;
  g_failTheReadBack = GetParam().fail;
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = MisreadingControl;
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(Succeeded()) << dialog.log;
  EXPECT_TRUE(Journals().empty());
}

// One failed request of the read-back's preparation: the window still holds
// the agent's stale data.
bool g_programmed = false;
bool g_failed = false;
bool FailingPreparationControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                               void* out, std::uint32_t outLength) {
  const std::uint32_t value = in != nullptr && inLength >= 8 ? LoadWord(in) : 0;
  const std::uint32_t address = in != nullptr && inLength >= 8 ? LoadWord(static_cast<const unsigned char*>(in) + 4) : 0;
  if (code == IOCTL_WRITE && address == 0xBFF00000 && value == 1 && !g_failed) g_programmed = true;
  if (code == IOCTL_WRITE && address == 0xAF003050 && g_programmed) {
    g_programmed = false;
    g_failed = true;
    g_heldError = 31;
    return false;
  }
  g_heldError = 0;
  return SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
}

TEST_F(JournalTest, AFailedPreparationOfTheReadBackIsReadAgain) {
  SetUpLargeSectors();
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = FailingPreparationControl;
  table.lastError = HeldLastError;
  g_programmed = false;
  g_failed = false;
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(LogCount("IOCTL FAILURE WRITE af003050"), 1) << dialog.log;
  EXPECT_EQ(LogCount("после записи прочитаны не такими"), 0);
  EXPECT_TRUE(Journals().empty());
}

// The copy kept after an unconfirmed read-back is that of a block that may
// be damaged, whatever the image header says: the next run judges it by the
// flash's bits. Programmed short of some of its 0 bits, the block goes back;
// read back whole, the copy is no longer needed.
TEST_F(JournalTest, TheCopyOfAnUnconfirmedBlockIsJudgedByTheFlashNextTime) {
  SetUpLargeSectors();
  g_blockReads = 0;
  g_badReadBacks = 2;
  g_failTheReadBack = false;
  static PlatformApi table;
  table = SimPlatformApi();
  table.deviceIoControl = MisreadingControl;
  PlatformInstall(&table);
  ASSERT_EQ(Run(), 0);
  PlatformInstall(nullptr);
  ASSERT_EQ(Journals().size(), 1u);
  journal = Journals().front();
  const Bytes updated = world->modem->Flash();

  Replug();
  Bytes& flash = world->modem->MutableFlash();
  std::mt19937 random(20);
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE; i += 7)
    flash[i] = static_cast<std::uint8_t>(flash[i] | RandomBits(random, 0.5));
  ASSERT_EQ(flash[IMAGE_START_OFFSET], 0xED) << "the image header in place";
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(dialog.lines[1], Restored(journal));
  ExpectUpdatedWithItsBlock();
  EXPECT_TRUE(Journals().empty());
}

}  // namespace
