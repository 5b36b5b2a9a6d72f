// The copies of the preserved block over the simulated host: where they go,
// what they hold, that a damaged one is told apart from one that holds, that
// none is ever written over another, what the listing takes and what it
// clears away, how a file another program holds is waited for, and what
// each failing call of the seam leaves. Also the seam's own-file entries as
// the simulator answers them (the same table runs under Wine).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/byte_order.h"
#include "host/block_journal.h"
#include "host/checksum.h"
#include "host_fixture.h"
#include "own_file_cases.h"
#include "platform/sim/sim_platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// Byte i is seed + 7i + i/512, cut to eight bits. The 7i part alone repeats every 256 bytes; the
// last term shifts each further 512 bytes by one, so neighbouring stretches of that length differ.
// For seed 3, byte 0 is 3, byte 1 is 10 and byte 512 is 4.
Bytes Block(std::uint8_t seed) {
  Bytes block(JOURNAL_BLOCK_SIZE);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return block;
}

JournalIdentity Identity(std::uint8_t headerByte = 0xA5) {
  JournalIdentity identity{};
  std::memset(identity.flashHeader, headerByte, sizeof identity.flashHeader);
  identity.sectorSize = 0x20000;
  identity.flashBase = 0xBC000000;
  identity.flashSize = 0x1000000;
  identity.blockOffset = 0xC40000;
  return identity;
}

std::string NameFor(const Bytes& block, const char* suffix = ".journal") {
  char name[48];
  std::snprintf(name, sizeof name, "block-%08x%s",
                static_cast<unsigned>(Crc32UpdateBlock(CRC_START, block.data(), block.size())), suffix);
  return name;
}

// The file's own checksum over what it holds now.
void Reseal(Bytes& file) {
  StoreLittle(file.data() + file.size() - 4, Crc32UpdateBlock(CRC_START, file.data(), file.size() - 4));
}

class BlockJournalTest : public SimFixture {
 protected:
  BlockJournalTest() { BlockJournalResetForTests(); }
  ~BlockJournalTest() override { PlatformInstall(nullptr); }

  sim::HostModel& host() { return world->host; }
  std::string Folder() const { return world->host.programDataFolder + "\\LumoTarvelUpdate"; }
  std::string PathOf(const std::string& name) const { return Folder() + "\\" + name; }

  std::string Write(const Bytes& block, std::uint32_t flags = 0, const CalendarTime* made = nullptr) {
    char name[JOURNAL_NAME_CAPACITY] = {};
    EXPECT_EQ(WriteJournal(Identity(), block.data(), flags, made, name), 1) << JournalError();
    return name;
  }
  Names Listed() {
    EXPECT_EQ(ListJournals(), 1) << JournalError();
    Names names;
    for (std::uint32_t i = 0; i < JournalCount(); ++i) names.emplace_back(JournalName(i));
    return names;
  }
  int Read(const std::string& name, JournalRecord* record) { return ReadJournal(name.c_str(), record); }
};

TEST_F(BlockJournalTest, ACopyReadsBackWithItsModemItsBlockAndWhenItWasMade) {
  ASSERT_EQ(ListJournals(), 1);
  world->clock.Advance(3'725'000);  // 1 h 2 min 5 s after the clock's start, 2027-01-05 12:00:00
  const Bytes block = Block(3);
  const std::string name = Write(block);
  EXPECT_EQ(name, NameFor(block)) << "named after the block's checksum";
  ASSERT_NE(host().FileBytes(PathOf(name)), nullptr) << "in the program's folder in the data folder";
  EXPECT_EQ(host().FileBytes(PathOf(name))->size(), JOURNAL_FILE_SIZE);
  EXPECT_EQ(host().fileEvents, (Names{"create-folder " + Folder(), "write " + PathOf(name)}));

  ASSERT_EQ(Listed(), Names{name});
  JournalRecord record{};
  ASSERT_EQ(Read(name, &record), 1);
  EXPECT_TRUE(SameIdentity(record.identity, Identity()));
  EXPECT_EQ(Bytes(record.block, record.block + JOURNAL_BLOCK_SIZE), block);
  EXPECT_EQ(record.flags, 0u);
  const CalendarTime& t = record.made;
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{2027, 1, 5, 13, 2, 5}));
  EXPECT_EQ(dialog.log, "") << "nothing here logs";
}

TEST_F(BlockJournalTest, AUsedCopyKeepsTheTimeItIsGivenAndItsFlag) {
  ASSERT_EQ(ListJournals(), 1);
  const CalendarTime made{2026, 12, 31, 23, 59, 58};
  const std::string name = Write(Block(3), JOURNAL_USED, &made);
  JournalRecord record{};
  ASSERT_EQ(Read(name, &record), 1);
  EXPECT_EQ(record.flags, JOURNAL_USED);
  EXPECT_EQ(record.made.year, 2026);
  EXPECT_EQ(record.made.second, 58);
}

TEST_F(BlockJournalTest, WithoutTheComputersClockTheTimeIsUnknown) {
  ASSERT_EQ(ListJournals(), 1);
  host().localClockError = 1;
  const std::string name = Write(Block(3));
  JournalRecord record{};
  ASSERT_EQ(Read(name, &record), 1);
  EXPECT_EQ(record.made.year, 0) << "no time, rather than no copy";
}

// A field that differs makes another model, or the block's place elsewhere.
TEST_F(BlockJournalTest, IdentitiesDifferInAnyField) {
  const JournalIdentity base = Identity();
  JournalIdentity header = base, sector = base, flashBase = base, size = base, offset = base;
  header.flashHeader[95] ^= 1;
  sector.sectorSize = 0x40000;
  flashBase.flashBase = 0xBC800000;
  size.flashSize = 0x800000;
  offset.blockOffset = 0xC30000;
  EXPECT_TRUE(SameIdentity(base, Identity()));
  for (const JournalIdentity& other : {header, sector, flashBase, size, offset}) EXPECT_FALSE(SameIdentity(base, other));
}

struct Damage {
  const char* label;
  void (*apply)(Bytes& file);
};

class DamagedJournal : public BlockJournalTest, public ::testing::WithParamInterface<Damage> {};

// A copy whose record does not hold is told apart from one that does not
// read: it reads, and must not be used. The rows that spoil a field the
// record checks for itself seal the file again, so that each meets that
// check and not the checksum.
TEST_P(DamagedJournal, DoesNotHold) {
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(Block(9));
  Bytes file = *host().FileBytes(PathOf(name));
  GetParam().apply(file);
  host().AddFile(PathOf(name), file);
  ASSERT_EQ(ListJournals(), 1);
  JournalRecord record{};
  EXPECT_EQ(Read(name, &record), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedJournal,
    ::testing::Values(
        // Checked fields, the file sealed again.
        Damage{"magic", [](Bytes& f) { f[0] ^= 0x01, Reseal(f); }},
        Damage{"version_1", [](Bytes& f) { f[4] = 1, Reseal(f); }},
        Damage{"version_3", [](Bytes& f) { f[4] = 3, Reseal(f); }},
        Damage{"unknown_flag", [](Bytes& f) { f[8] |= 0x02, Reseal(f); }},
        Damage{"time_padding", [](Bytes& f) { f[19] = 1, Reseal(f); }},
        Damage{"block_size_field", [](Bytes& f) { f[132] = 0x01, Reseal(f); }},
        // A whole record of the old version: its own length, its own checksum.
        Damage{"version_1_record",
               [](Bytes& f) {
                 Bytes old(4 + 4 + 96 + 12 + 4 + 4 + JOURNAL_BLOCK_SIZE + 4);
                 std::copy_n(f.begin(), 4, old.begin());
                 old[4] = 1;
                 std::copy(f.begin() + 20, f.end() - 4, old.begin() + 8);
                 Reseal(old);
                 f = old;
               }},
        // Content the checksum alone guards.
        Damage{"used_flag", [](Bytes& f) { f[8] ^= 0x01; }},
        Damage{"time", [](Bytes& f) { f[14] ^= 0x01; }},
        Damage{"flash_header", [](Bytes& f) { f[20 + 40] ^= 0x80; }},
        Damage{"geometry", [](Bytes& f) { f[116] ^= 0x02; }},
        Damage{"block_byte", [](Bytes& f) { f[136 + 0x8000] ^= 0x10; }},
        Damage{"checksum", [](Bytes& f) { f.back() ^= 0x01; }},
        // Lengths.
        Damage{"cut_short", [](Bytes& f) { f.resize(f.size() - 1); }},
        Damage{"longer", [](Bytes& f) { f.push_back(0); }},
        Damage{"empty", [](Bytes& f) { f.clear(); }},
        Damage{"twice_as_long", [](Bytes& f) { f.insert(f.end(), f.begin(), f.end()); }}),
    ByLabel());

// Two modems' blocks with one checksum: the second copy takes another name,
// and the first one's bytes stay as they were; a name whose ".new" is there
// (a crash lost its rename) is not taken either.
TEST_F(BlockJournalTest, ANewCopyNeverTakesTheNameOfAnother) {
  const Bytes block = Block(5);
  host().AddFolder(Folder());
  const Bytes other = {1, 2, 3};
  host().AddFile(PathOf(NameFor(block)), other);
  ASSERT_EQ(ListJournals(), 1);
  const std::string base = NameFor(block, "");
  EXPECT_EQ(Write(block), base + "-2.journal");
  EXPECT_EQ(*host().FileBytes(PathOf(NameFor(block))), other);
  EXPECT_EQ(Write(block), base + "-3.journal") << "a copy written since the listing counts too";

  host().AddFile(PathOf(base + "-4.journal.new"), Bytes(JOURNAL_FILE_SIZE + 1));
  ASSERT_EQ(ListJournals(), 1);  // a .new that does not hold goes at the listing...
  host().AddFile(PathOf(base + "-4.journal.new"), *host().FileBytes(PathOf(base + "-2.journal")));
  ASSERT_EQ(ListJournals(), 1);  // ...and one that holds stays
  EXPECT_EQ(Write(block), base + "-5.journal");
}

TEST_F(BlockJournalTest, TheListingHoldsTheProgramsFilesOnlyInNameOrder) {
  host().AddFolder(Folder());
  const Bytes whole = [&] {
    ListJournals();
    const std::string name = Write(Block(1));
    Bytes bytes = *host().FileBytes(PathOf(name));
    host().RemoveFile(PathOf(name));
    return bytes;
  }();
  for (const char* file : {"block-00000002.journal", "notes.txt", "BLOCK-00000001.JOURNAL", "block-00000003.journal.new",
                           "block-.journal", "block-.journal.new", "block-00000000-2.journal", "block-00000005.journal.old",
                           // Explorer's copy, and names longer than any the program gives.
                           "block-00000006 - Copy (2).journal", "block-0000000000000000000000007.journal",
                           "block-000000000000000000008.journal.new"})
    host().AddFile(PathOf(file), whole);
  host().AddFolder(PathOf("block-00000004.journal"));  // a folder, not a file
  EXPECT_EQ(Listed(), (Names{"BLOCK-00000001.JOURNAL", "block-00000000-2.journal", "block-00000002.journal",
                             "block-00000003.journal.new"}));
  EXPECT_NE(host().FileBytes(PathOf("block-00000006 - Copy (2).journal")), nullptr) << "not touched";
}

// The durable write flushes the ".new" before its rename, and nothing is
// erased before the write returned: a ".new" that does not hold was never
// anyone's copy, and goes. One that holds is a copy whose rename was lost. A
// ".journal" that does not hold stays: it may be all that is left of a copy.
TEST_F(BlockJournalTest, TheListingClearsAwayCutShortNewFilesAndNothingElse) {
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(Block(1));
  const Bytes whole = *host().FileBytes(PathOf(name));
  Bytes spoilt = whole;
  spoilt[500] ^= 1;
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"block-0000000a.journal.new", {}},
      {"block-0000000b.journal.new", Bytes(whole.begin(), whole.begin() + 4096)},
      {"block-0000000c.journal.new", spoilt},
      {"block-0000000d.journal.new", Bytes(3 * JOURNAL_FILE_SIZE, 0)},
      {"block-0000000e.journal.new", whole},
      {"block-0000000f.journal", spoilt},
  };
  for (const auto& [file, bytes] : files) host().AddFile(PathOf(file), bytes);
  EXPECT_EQ(Listed(), (Names{"block-0000000e.journal.new", "block-0000000f.journal", name}));
  EXPECT_EQ(host().FilePaths(), (Names{PathOf("block-0000000e.journal.new"), PathOf("block-0000000f.journal"), PathOf(name)}));
  JournalRecord record{};
  EXPECT_EQ(Read("block-0000000e.journal.new", &record), 1);
}

TEST_F(BlockJournalTest, ACutShortNewFileThatWasAllThereWasTakesTheFolderWithIt) {
  host().AddFolder(Folder());
  host().AddFile(PathOf("block-0000000a.journal.new"), Bytes(100, 0xFF));
  EXPECT_EQ(Listed(), Names{});
  EXPECT_FALSE(host().HasFolder(Folder()));
}

TEST_F(BlockJournalTest, NoFolderYetMeansNoCopyAndNothingIsCreated) {
  EXPECT_EQ(Listed(), Names{});
  EXPECT_TRUE(host().fileEvents.empty());
}

TEST_F(BlockJournalTest, RemovingTheLastCopyRemovesTheFolderAndNoOtherCopy) {
  ASSERT_EQ(ListJournals(), 1);
  const std::string first = Write(Block(1));
  const std::string second = Write(Block(2));
  ASSERT_EQ(ListJournals(), 1);
  EXPECT_EQ(RemoveJournal(first.c_str()), 1);
  EXPECT_TRUE(host().HasFolder(Folder())) << "another copy is still in it";
  EXPECT_NE(host().FileBytes(PathOf(second)), nullptr);
  EXPECT_EQ(RemoveJournal(second.c_str()), 1);
  EXPECT_FALSE(host().HasFolder(Folder()));
  EXPECT_TRUE(host().FilePaths().empty());
}

TEST_F(BlockJournalTest, TooManyFilesAreAFailedListing) {
  host().AddFolder(Folder());
  for (std::uint32_t i = 0; i <= JOURNAL_LIST_MAX; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "block-%08x.journal", static_cast<unsigned>(i));
    host().AddFile(PathOf(name));
  }
  EXPECT_EQ(ListJournals(), 0);
  EXPECT_EQ(JournalError(), 234u);
}

// Only a folder no one but an administrator can have changed is looked into.
struct ForeignFolder {
  const char* label;
  void (*plant)(sim::HostModel& host, const std::string& folder);
  std::uint32_t error;
};

class NotTheProgramsFolder : public BlockJournalTest, public ::testing::WithParamInterface<ForeignFolder> {};

TEST_P(NotTheProgramsFolder, IsAFailedListing) {
  GetParam().plant(host(), Folder());
  EXPECT_EQ(ListJournals(), 0);
  EXPECT_EQ(JournalError(), GetParam().error);
  EXPECT_TRUE(host().fileEvents.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NotTheProgramsFolder,
    ::testing::Values(
        ForeignFolder{"junction", [](sim::HostModel& h, const std::string& f) { h.PlantReparsePoint(f); }, 4395},
        ForeignFolder{"made_by_a_user",
                      [](sim::HostModel& h, const std::string& f) { h.AddFolder(f, sim::HostModel::FolderMaker::User); },
                      1307},
        ForeignFolder{"open_to_everyone",
                      [](sim::HostModel& h, const std::string& f) {
                        h.AddFolder(f, sim::HostModel::FolderMaker::AdministratorOpenToAll);
                      },
                      1307},
        ForeignFolder{"a_file", [](sim::HostModel& h, const std::string& f) { h.AddFile(f); }, 267}),
    ByLabel());

// ---- a file another program holds -------------------------------------------

// The first reads of every file fail as a virus scanner that holds it makes
// them fail.
int g_heldReads = 0;
std::uint32_t g_heldError = 32;
std::uint32_t g_ownError = 0;  // the error of a read failed here, for lastError

bool HeldRead(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  g_ownError = g_heldReads > 0 ? g_heldError : 0;
  if (g_heldReads-- > 0) return false;
  return SimPlatformApi().readFile(path, buffer, capacity, length);
}

std::uint32_t HeldLastError() { return g_ownError != 0 ? g_ownError : SimPlatformApi().lastError(); }

struct Hold {
  const char* label;
  int failingReads;
  std::uint32_t error;
  int result;
  std::uint64_t waitedMs;
};

class HeldFile : public BlockJournalTest, public ::testing::WithParamInterface<Hold> {};

// Read again every 100 ms for 2 s; a file that is still held, or that fails
// for any other reason, counts as unreadable at once after that.
TEST_P(HeldFile, IsReadAgainForTwoSeconds) {
  const Hold& c = GetParam();
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(Block(4));
  static PlatformApi table;
  table = SimPlatformApi();
  table.readFile = HeldRead;
  table.lastError = HeldLastError;
  PlatformInstall(&table);
  g_heldReads = c.failingReads;
  g_heldError = c.error;
  const std::uint64_t start = world->clock.NowMs();
  JournalRecord record{};
  EXPECT_EQ(Read(name, &record), c.result);
  EXPECT_EQ(world->clock.NowMs() - start, c.waitedMs);
  if (c.result == 0) {
    EXPECT_EQ(JournalError(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldFile,
                         ::testing::Values(Hold{"once", 1, 32, 1, 100}, Hold{"for_the_whole_wait", 20, 32, 1, 2000},
                                           Hold{"longer", 21, 32, 0, 2000}, Hold{"locked_once", 1, 33, 1, 100},
                                           Hold{"access_denied", 1, 5, 0, 0}),
                         ByLabel());

// ---- every failing call -----------------------------------------------------

// Each failing call: the operation fails with the platform's code, and the
// copy written before, and no other, is on the disk afterwards.
struct FileFault {
  const char* label;
  std::uint32_t sim::HostModel::FileFaults::*fault;
  std::uint32_t error;
  int (*attempt)(const char* journal);  // the operation that meets the fault
};

int WriteAnother(const char*) {
  char name[JOURNAL_NAME_CAPACITY] = {};
  return WriteJournal(Identity(), Block(6).data(), 0, nullptr, name);
}

int ReadIt(const char* journal) {
  JournalRecord record{};
  return ReadJournal(journal, &record);
}

class FailingFileCall : public BlockJournalTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FailingFileCall, FailsWithThePlatformsCode) {
  const FileFault& c = GetParam();
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(Block(4));
  ASSERT_EQ(ListJournals(), 1);
  host().fileFaults.*c.fault = c.error;
  EXPECT_EQ(c.attempt(name.c_str()), 0);
  EXPECT_EQ(JournalError(), c.error);
  host().fileFaults = {};
  EXPECT_EQ(host().FilePaths(), (Names{PathOf(name)}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingFileCall,
    ::testing::Values(FileFault{"data_folder", &sim::HostModel::FileFaults::programData, 2,
                                [](const char*) { return ListJournals(); }},
                      FileFault{"listing", &sim::HostModel::FileFaults::list, 5, [](const char*) { return ListJournals(); }},
                      FileFault{"folder", &sim::HostModel::FileFaults::createFolder, 5, WriteAnother},
                      FileFault{"disk_full", &sim::HostModel::FileFaults::write, 112, WriteAnother},
                      FileFault{"read", &sim::HostModel::FileFaults::read, 5, ReadIt},
                      FileFault{"remove", &sim::HostModel::FileFaults::remove, 32, RemoveJournal}),
    ByLabel());

// A copy that could not be written leaves no folder behind that it made, and
// takes none away that holds something.
TEST_F(BlockJournalTest, AFailedWriteLeavesNoEmptyFolder) {
  ASSERT_EQ(ListJournals(), 1);
  host().fileFaults.write = 112;
  EXPECT_EQ(WriteAnother(""), 0);
  EXPECT_FALSE(host().HasFolder(Folder()));
  EXPECT_TRUE(host().FilePaths().empty());

  host().fileFaults = {};
  const std::string kept = Write(Block(1));
  host().fileFaults.write = 112;
  EXPECT_EQ(WriteAnother(""), 0);
  EXPECT_EQ(host().FilePaths(), (Names{PathOf(kept)}));
}

// The same table of calls runs under Wine against the real files.
TEST_F(BlockJournalTest, TheSimulatorsFileEntriesAnswerAsWindowsDoes) {
  CheckOwnFileEntries(host().programDataFolder);
}

}  // namespace
