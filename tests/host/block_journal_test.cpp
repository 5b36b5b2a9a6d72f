// The journal files over the simulated host: where they go, what they hold,
// that a damaged one is told apart, that none is ever written over another,
// and what each failing call of the seam leaves. Also the seam's own-file
// entries as the simulator answers them (the same table runs under Wine).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/block_journal.h"
#include "host/checksum.h"
#include "host_fixture.h"
#include "own_file_cases.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

std::string NameFor(const Bytes& block) {
  char name[40];
  std::snprintf(name, sizeof name, "block-%08x.journal",
                static_cast<unsigned>(Crc32UpdateBlock(CRC_START, block.data(), block.size())));
  return name;
}

class BlockJournalTest : public SimFixture {
 protected:
  BlockJournalTest() { BlockJournalResetForTests(); }

  sim::HostModel& host() { return world->host; }
  std::string Folder() const { return world->host.programDataFolder + "\\LumoTarvelUpdate"; }
  std::string PathOf(const std::string& name) const { return Folder() + "\\" + name; }

  std::string Write(const Bytes& block, const JournalIdentity& identity = Identity()) {
    char name[JOURNAL_NAME_CAPACITY] = {};
    EXPECT_EQ(WriteJournal(identity, block.data(), name), 1) << JournalError();
    return name;
  }
  std::vector<std::string> Listed() {
    EXPECT_EQ(ListJournals(), 1) << JournalError();
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < JournalCount(); ++i) names.emplace_back(JournalName(i));
    return names;
  }
};

TEST_F(BlockJournalTest, AWrittenJournalReadsBackWithItsModemAndItsBlock) {
  ASSERT_EQ(ListJournals(), 1);
  const Bytes block = Block(3);
  const std::string name = Write(block);
  EXPECT_EQ(name, NameFor(block)) << "named after the block's checksum";
  ASSERT_NE(host().FileBytes(PathOf(name)), nullptr) << "in the program's folder in the local data folder";
  EXPECT_EQ(host().FileBytes(PathOf(name))->size(), JOURNAL_FILE_SIZE);
  EXPECT_EQ(host().fileEvents, (std::vector<std::string>{"create-folder " + Folder(), "write " + PathOf(name)}));

  ASSERT_EQ(Listed(), (std::vector<std::string>{name}));
  JournalIdentity identity{};
  const unsigned char* read = nullptr;
  ASSERT_EQ(ReadJournal(name.c_str(), &identity, &read), 1);
  EXPECT_TRUE(SameIdentity(identity, Identity()));
  EXPECT_EQ(Bytes(read, read + JOURNAL_BLOCK_SIZE), block);
  EXPECT_EQ(dialog.log, "") << "nothing here logs";
}

// A field that differs makes another modem, or the block's place elsewhere.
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

// A journal whose record does not hold is told apart from one that does not
// read: it reads, and must not be used.
TEST_P(DamagedJournal, DoesNotHold) {
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(Block(9));
  Bytes file = *host().FileBytes(PathOf(name));
  GetParam().apply(file);
  host().AddFile(PathOf(name), file);
  ASSERT_EQ(ListJournals(), 1);
  JournalIdentity identity{};
  const unsigned char* block = nullptr;
  EXPECT_EQ(ReadJournal(name.c_str(), &identity, &block), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedJournal,
    ::testing::Values(Damage{"magic", [](Bytes& f) { f[0] ^= 0x01; }},
                      Damage{"version", [](Bytes& f) { f[4] = 2; }},
                      Damage{"flash_header", [](Bytes& f) { f[8 + 40] ^= 0x80; }},
                      Damage{"geometry", [](Bytes& f) { f[104] ^= 0x02; }},
                      Damage{"block_byte", [](Bytes& f) { f[124 + 0x8000] ^= 0x10; }},
                      Damage{"checksum", [](Bytes& f) { f.back() ^= 0x01; }},
                      Damage{"cut_short", [](Bytes& f) { f.resize(f.size() - 1); }},
                      Damage{"longer", [](Bytes& f) { f.push_back(0); }},
                      Damage{"empty", [](Bytes& f) { f.clear(); }},
                      Damage{"twice_as_long", [](Bytes& f) { f.insert(f.end(), f.begin(), f.end()); }}),
    ByLabel());

// Two modems' blocks with one checksum: the second journal takes another
// name, and the first one's bytes stay as they were.
TEST_F(BlockJournalTest, ANewJournalNeverTakesTheNameOfAnother) {
  const Bytes block = Block(5);
  const std::string taken = PathOf(NameFor(block));
  host().AddFolder(Folder());
  const Bytes other = {1, 2, 3};
  host().AddFile(taken, other);
  ASSERT_EQ(ListJournals(), 1);
  const std::string name = Write(block);
  EXPECT_EQ(name, NameFor(block).substr(0, 14) + "-2.journal");
  EXPECT_EQ(*host().FileBytes(taken), other);
  ASSERT_EQ(ListJournals(), 1);
  EXPECT_EQ(Write(block), NameFor(block).substr(0, 14) + "-3.journal");
}

TEST_F(BlockJournalTest, TheListingHoldsJournalsOnlyInNameOrder) {
  host().AddFolder(Folder());
  for (const char* file : {"block-00000002.journal", "notes.txt", "BLOCK-00000001.JOURNAL", "block-00000003.journal.new",
                           "block-.journal", "block-00000000-2.journal"})
    host().AddFile(PathOf(file));
  host().AddFolder(PathOf("block-00000004.journal"));  // a folder, not a file
  EXPECT_EQ(Listed(), (std::vector<std::string>{"BLOCK-00000001.JOURNAL", "block-00000000-2.journal",
                                                "block-00000002.journal"}));
}

TEST_F(BlockJournalTest, NoFolderYetMeansNoJournalAndNothingIsCreated) {
  EXPECT_EQ(Listed(), std::vector<std::string>{});
  EXPECT_TRUE(host().fileEvents.empty());
}

TEST_F(BlockJournalTest, RemovingTheLastJournalRemovesTheFolderAndNoOtherJournal) {
  ASSERT_EQ(ListJournals(), 1);
  const std::string first = Write(Block(1));
  const std::string second = Write(Block(2));
  ASSERT_EQ(ListJournals(), 1);
  EXPECT_EQ(RemoveJournal(first.c_str()), 1);
  EXPECT_TRUE(host().HasFolder(Folder())) << "another journal is still in it";
  EXPECT_NE(host().FileBytes(PathOf(second)), nullptr);
  EXPECT_EQ(RemoveJournal(second.c_str()), 1);
  EXPECT_FALSE(host().HasFolder(Folder()));
  EXPECT_TRUE(host().FilePaths().empty());
}

TEST_F(BlockJournalTest, TooManyJournalFilesAreAFailedListing) {
  host().AddFolder(Folder());
  for (std::uint32_t i = 0; i <= JOURNAL_LIST_MAX; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "block-%08x.journal", static_cast<unsigned>(i));
    host().AddFile(PathOf(name));
  }
  EXPECT_EQ(ListJournals(), 0);
  EXPECT_EQ(JournalError(), 234u);
}

// Each failing call: the operation fails with the platform's code, and the
// journal written before, and no other, is on the disk afterwards.
struct FileFault {
  const char* label;
  std::uint32_t sim::HostModel::FileFaults::*fault;
  std::uint32_t error;
  int (*attempt)(const char* journal);  // the operation that meets the fault
};

int WriteAnother(const char*) {
  char name[JOURNAL_NAME_CAPACITY] = {};
  return WriteJournal(Identity(), Block(6).data(), name);
}

int ReadIt(const char* journal) {
  JournalIdentity identity{};
  const unsigned char* block = nullptr;
  return ReadJournal(journal, &identity, &block);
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
  EXPECT_EQ(host().FilePaths(), (std::vector<std::string>{PathOf(name)}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingFileCall,
    ::testing::Values(FileFault{"local_data_folder", &sim::HostModel::FileFaults::programData, 2,
                                [](const char*) { return ListJournals(); }},
                      FileFault{"listing", &sim::HostModel::FileFaults::list, 5, [](const char*) { return ListJournals(); }},
                      FileFault{"folder", &sim::HostModel::FileFaults::createFolder, 5, WriteAnother},
                      FileFault{"disk_full", &sim::HostModel::FileFaults::write, 112, WriteAnother},
                      FileFault{"read", &sim::HostModel::FileFaults::read, 5, ReadIt},
                      FileFault{"remove", &sim::HostModel::FileFaults::remove, 32, RemoveJournal}),
    ByLabel());

// The same table of calls runs under Wine against the real files.
TEST_F(BlockJournalTest, TheSimulatorsFileEntriesAnswerAsWindowsDoes) {
  CheckOwnFileEntries(host().programDataFolder);
}

}  // namespace
