// The Win32 side of the program's own files and of the power status against
// Wine's real folders, files and power query: the local data folder, the file
// calls (the same table the simulator answers natively), names outside the
// ANSI code page, the journal in the user's folder, and the power check on
// what the system says.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/block_journal.h"
#include "host/power_check.h"
#include "own_file_cases.h"
#include "platform/platform.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), needed);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string ProgramDataFolder() {
  char folder[1024];
  const std::uint32_t length = Platform().programDataFolder(folder, sizeof folder);
  return length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(Win32OwnFiles, TheProgramDataFolderIsTheSystemsAndIsThere) {
  const std::string folder = ProgramDataFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), '\\');
  EXPECT_TRUE(IsFolder(Wide(folder))) << folder;
  wchar_t variable[1024];
  const DWORD length = GetEnvironmentVariableW(L"ProgramData", variable, 1024);
  if (length > 0 && length < 1024) {
    EXPECT_EQ(CompareStringOrdinal(Wide(folder).c_str(), -1, variable, -1, TRUE), CSTR_EQUAL) << folder;
  }
  char small[4];
  std::memset(small, 'X', sizeof small);
  EXPECT_EQ(Platform().programDataFolder(small, sizeof small), folder.size() + 1);
  EXPECT_EQ(std::string(small, sizeof small), "XXXX") << "a buffer too small was written";
}

TEST(Win32OwnFiles, AnswerAsTheSimulatorDoes) { CheckOwnFileEntries(ProgramDataFolder()); }

// A name the ANSI code page cannot hold reaches the disk as it is: the calls
// are the wide ones.
TEST(Win32OwnFiles, NamesOutsideTheAnsiCodePageReachTheDisk) {
  const std::string folder = ProgramDataFolder() + "\\\xce\xa9-\xe6\x97\xa5";  // "Ω-日"
  const std::wstring wide = Wide(ProgramDataFolder()) + L"\\\u03A9-\u65E5";
  ASSERT_TRUE(Platform().createPrivateFolder(folder.c_str())) << Platform().lastError();
  EXPECT_TRUE(IsFolder(wide));
  ASSERT_TRUE(Platform().writeFileDurably((folder + "\\\xd0\xb6.bin").c_str(), "ok", 2));
  EXPECT_NE(GetFileAttributesW((wide + L"\\\u0436.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  char names[64];
  std::uint32_t length = 0;
  ASSERT_TRUE(Platform().listFiles(folder.c_str(), names, sizeof names, &length));
  EXPECT_EQ(std::string(names, length), std::string("\xd0\xb6.bin") + '\0');
  EXPECT_TRUE(Platform().removeFile((folder + "\\\xd0\xb6.bin").c_str()));
  EXPECT_TRUE(Platform().removeFolder(folder.c_str()));
  EXPECT_FALSE(IsFolder(wide));
}

TEST(Win32OwnFiles, TextThatIsNotUtf8IsRefused) {
  EXPECT_FALSE(Platform().createPrivateFolder((ProgramDataFolder() + "\\\xff\xfe").c_str()));
  EXPECT_EQ(Platform().lastError(), 1113u);
}

TEST(Win32Journal, LivesInTheProgramsFolderInTheProgramData) {
  BlockJournalResetForTests();
  const std::wstring folder = Wide(ProgramDataFolder()) + L"\\LumoTarvelUpdate";
  const bool folderBefore = IsFolder(folder);
  ASSERT_EQ(ListJournals(), 1) << JournalError();
  const std::uint32_t before = JournalCount();
  JournalIdentity identity{};
  identity.sectorSize = 0x20000;
  identity.flashBase = 0xBC000000;
  identity.flashSize = 0x1000000;
  identity.blockOffset = 0xC40000;
  std::vector<unsigned char> block(JOURNAL_BLOCK_SIZE);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 31 + 7);
  char name[JOURNAL_NAME_CAPACITY] = {};
  ASSERT_EQ(WriteJournal(identity, block.data(), 0, nullptr, name), 1) << JournalError();

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW((folder + L"\\" + Wide(name)).c_str(), GetFileExInfoStandard, &data)) << name;
  EXPECT_EQ(data.nFileSizeLow, JOURNAL_FILE_SIZE);
  ASSERT_EQ(ListJournals(), 1);
  EXPECT_EQ(JournalCount(), before + 1);
  JournalRecord read{};
  ASSERT_EQ(ReadJournal(name, &read), 1);
  EXPECT_TRUE(SameIdentity(read.identity, identity));
  EXPECT_EQ(std::memcmp(read.block, block.data(), JOURNAL_BLOCK_SIZE), 0);
  EXPECT_NE(read.made.year, 0) << "the computer's clock, as Windows tells it";

  EXPECT_EQ(RemoveJournal(name), 1);
  EXPECT_EQ(GetFileAttributesW((folder + L"\\" + Wide(name)).c_str()), INVALID_FILE_ATTRIBUTES);
  if (!folderBefore) {
    EXPECT_FALSE(IsFolder(folder)) << "the folder goes with its last journal";
  }
}

// Under Wine the system answers the query itself; the check takes the branch
// its answer calls for (the other branches are tested natively).
TEST(Win32Power, TheCheckFollowsWhatTheSystemSays) {
  SYSTEM_POWER_STATUS system{};
  ASSERT_TRUE(GetSystemPowerStatus(&system));
  PowerStatus status{};
  ASSERT_TRUE(Platform().powerStatus(&status));
  EXPECT_EQ(status.acLine, system.ACLineStatus);
  EXPECT_EQ(status.batteryPercent, system.BatteryLifePercent);
  std::cout << "power status: AC line " << unsigned{status.acLine} << ", battery " << unsigned{status.batteryPercent}
            << " %\n";
  const bool onBattery = system.ACLineStatus == 0;
  const PowerVerdict expected = !onBattery ? PowerVerdict::Fine
                                : system.BatteryLifePercent < 10 ? PowerVerdict::TooLow
                                                                 : PowerVerdict::AdviseCharger;
  EXPECT_EQ(CheckPowerForUpdate().verdict, expected);
}

}  // namespace
