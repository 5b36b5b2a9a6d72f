// The Win32 side of the program's own files and of the power status against
// Wine's real folders, files and power query: the local data folder, the file
// calls (the same table the simulator answers natively), names outside the
// ANSI code page, the journal in the user's folder, and the power check on
// what the system says.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

#include "host/block_journal.h"
#include "host/power_check.h"
#include "own_file_cases.h"
#include "platform/platform.h"
#include "platform/win32/folder_security.h"
#include "unix_links.h"

namespace {

// Converts with a length of -1, so the size asked for counts the terminator and the last resize
// drops it again. Without that, text appended to the result would stand behind an embedded null
// and c_str() would end before it. When the size query fails, needed is 0, one character is
// allotted and the result is an empty string.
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

// ---- a hostile host, as far as Wine can show one ------------------------------

// What Wine 8 makes of links, pinned, so that a Wine that makes more of them
// shows up here (and the tests below can then plant real ones).
TEST(Win32OwnFiles, WineShowsOnlyUnixLinksAndOnlyThoseToFolders) {
  const std::wstring base = Wide(ProgramDataFolder()) + L"\\links-measured";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((base + L"\\target").c_str(), nullptr));
  HANDLE made = CreateFileW((base + L"\\target\\file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);

  EXPECT_TRUE(CreateSymbolicLinkW((base + L"\\symlink").c_str(), (base + L"\\target").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW((base + L"\\symlink").c_str()), INVALID_FILE_ATTRIBUTES) << "CreateSymbolicLinkW made one";

  ASSERT_TRUE(CreateDirectoryW((base + L"\\junction").c_str(), nullptr));
  HANDLE junction = CreateFileW((base + L"\\junction").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(junction, INVALID_HANDLE_VALUE);
  const std::wstring substitute = L"\\??\\" + base + L"\\target";
  std::vector<unsigned char> request(20 + (substitute.size() + 1) * 2 + 2, 0);
  const auto store16 = [&](std::size_t at, std::size_t value) {
    request[at] = static_cast<unsigned char>(value);
    request[at + 1] = static_cast<unsigned char>(value >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(request.data(), &tag, 4);
  store16(4, request.size() - 8);                // the data after the header
  store16(10, substitute.size() * 2);            // the substitute name, at 0
  store16(12, substitute.size() * 2 + 2);        // the (empty) print name after it
  std::memcpy(request.data() + 16, substitute.c_str(), substitute.size() * 2);
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(junction, FSCTL_SET_REPARSE_POINT, request.data(), static_cast<DWORD>(request.size()),
                               nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), 50u) << "a junction can be made";
  CloseHandle(junction);

  ASSERT_TRUE(PlantUnixLink(base + L"\\to-folder", base + L"\\target"));
  ASSERT_TRUE(PlantUnixLink(base + L"\\to-file", base + L"\\target\\file"));
  EXPECT_EQ(GetFileAttributesW((base + L"\\to-folder").c_str()), DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT});
  EXPECT_EQ(GetFileAttributesW((base + L"\\to-file").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  HANDLE opened = CreateFileW((base + L"\\to-folder").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  EXPECT_TRUE(GetFileInformationByHandle(opened, &info));
  EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the handle is the link's own";
  CloseHandle(opened);

  EXPECT_TRUE(RemoveUnixLink(base + L"\\to-file"));
  EXPECT_TRUE(RemoveUnixLink(base + L"\\to-folder"));
  EXPECT_NE(GetFileAttributesW((base + L"\\target\\file").c_str()), INVALID_FILE_ATTRIBUTES) << "the link alone went";
  DeleteFileW((base + L"\\target\\file").c_str());
  RemoveDirectoryW((base + L"\\target").c_str());
  RemoveDirectoryW((base + L"\\junction").c_str());
  EXPECT_TRUE(RemoveDirectoryW(base.c_str())) << GetLastError();
}

// A folder with one file in it, for links to lead to: after the test it must
// hold that file alone, unchanged.
class LinkTarget {
 public:
  explicit LinkTarget(const std::wstring& path) : path_(path) {
    CreateDirectoryW(path_.c_str(), nullptr);
    HANDLE file = CreateFileW((path_ + L"\\marker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, "marker", 6, &written, nullptr);
    CloseHandle(file);
  }
  ~LinkTarget() {
    DeleteFileW((path_ + L"\\marker").c_str());
    RemoveDirectoryW(path_.c_str());
  }
  LinkTarget(const LinkTarget&) = delete;
  LinkTarget& operator=(const LinkTarget&) = delete;
  const std::wstring& path() const { return path_; }
  // The names in the folder and the marker's bytes.
  std::vector<std::string> Held() const {
    std::vector<std::string> held;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return {"<gone>"};
    do {
      if (found.cFileName[0] != L'.') held.emplace_back(found.cFileName, found.cFileName + std::wcslen(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    char bytes[16] = {};
    DWORD read = 0;
    HANDLE file = CreateFileW((path_ + L"\\marker").c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    ReadFile(file, bytes, sizeof bytes - 1, &read, nullptr);
    CloseHandle(file);
    held.emplace_back(bytes);
    return held;
  }

 private:
  std::wstring path_;
};

TEST(Win32OwnFiles, EveryEntryRefusesALinkPlantedFromTheUnixSide) {
  const LinkTarget target(Wide(ProgramDataFolder()) + L"\\link-target");
  CheckPlantedLinks(ProgramDataFolder(),
                    {[&](const std::string& path) { return PlantUnixLink(Wide(path), target.path()); },
                     [](const std::string& path) { return RemoveUnixLink(Wide(path)); },
                     [&] {
                       EXPECT_EQ(target.Held(), (std::vector<std::string>{"marker", "marker"}))
                           << "something reached the link's target";
                     }});
}

// Wine keeps no owner or access list: a folder an administrator made
// without the access list cannot be told from the program's there (the
// simulated host refuses it: tests/host/private_folder_test.cpp).
TEST(Win32OwnFiles, AFolderMadeWithoutTheAccessListPassesOnlyWhereNoSecurityIsKept) {
  const bool keeps = FileSystemKeepsSecurity(Wide(ProgramDataFolder()));
  EXPECT_FALSE(keeps) << "this Wine keeps security: the tests of the refusal can run here";
  CheckForeignFolders(ProgramDataFolder(),
                      {[](const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE; },
                       {}, keeps});
}

// A name the ANSI code page cannot hold reaches the disk as it is: the calls
// are the wide ones.
// The probe makes one file, reads its owner through the handle that made
// it and lets it go with the handle: nothing stays behind, and a folder it
// cannot make its file in gets the strict answer.
TEST(Win32OwnFiles, TheProbeTellsWineKeepsNoSecurityAndLeavesNothing) {
  const std::wstring folder = Wide(ProgramDataFolder()) + L"\\probed";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  EXPECT_FALSE(FileSystemKeepsSecurity(folder));
  QueryPerformanceCounter(&end);
  std::cout << "figure: the security probe took " << (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart
            << " us under Wine\n";
  EXPECT_FALSE(FileSystemKeepsSecurity(folder)) << "the answer kept";
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str())) << "something was left in it: " << GetLastError();
  EXPECT_TRUE(FileSystemKeepsSecurity(folder + L"-missing")) << "no folder to probe in: strict";
}

bool GivesEveryoneAnything(const std::wstring& path) {
  HANDLE folder = CreateFileW(path.c_str(), READ_CONTROL, 7, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor);
  CloseHandle(folder);
  EXPECT_EQ(got, 0u);
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
  bool gives = false;
  for (DWORD i = 0; got == 0 && dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(dacl, i, &entry);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&allowed->SidStart, everyone)) gives = true;
  }
  LocalFree(descriptor);
  return gives;
}

// Wine keeps an access list only as far as the Unix mode goes: enough to
// see that the folder was made with the program's, which gives others
// nothing, where a folder made without one lets everyone read.
TEST(Win32OwnFiles, ThePrivateFolderIsMadeWithItsAccessList) {
  const std::string made = ProgramDataFolder() + "\\made-private";
  const std::wstring plain = Wide(ProgramDataFolder()) + L"\\made-plain";
  ASSERT_TRUE(Platform().createPrivateFolder(made.c_str())) << Platform().lastError();
  ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
  EXPECT_FALSE(GivesEveryoneAnything(Wide(made)));
  EXPECT_TRUE(GivesEveryoneAnything(plain));
  EXPECT_TRUE(Platform().removeFolder(made.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(plain.c_str()));
}

// A file held open by another program (a virus scanner, a backup) as that
// program shares it.
class HeldFile {
 public:
  HeldFile(const std::string& path, DWORD share)
      : handle_(CreateFileW(Wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

std::string ReadText(const std::string& path) {
  char bytes[64];
  std::uint32_t length = 0;
  if (!Platform().readFile(path.c_str(), bytes, sizeof bytes, &length)) return "<unread " + std::to_string(Platform().lastError()) + ">";
  return std::string(bytes, length);
}

std::vector<std::string> Listed(const std::string& folder) {
  std::vector<char> names(8192);
  std::uint32_t length = 0;
  std::vector<std::string> listed;
  if (!Platform().listFiles(folder.c_str(), names.data(), static_cast<std::uint32_t>(names.size()), &length))
    return {"<unlisted " + std::to_string(Platform().lastError()) + ">"};
  for (std::uint32_t at = 0; at < length; at += static_cast<std::uint32_t>(listed.back().size()) + 1)
    listed.emplace_back(names.data() + at);
  std::sort(listed.begin(), listed.end());
  return listed;
}

TEST(Win32OwnFiles, AFileHeldOpenWithoutSharingIsRefusedWith32AndLeftAsItWas) {
  const std::string folder = ProgramDataFolder() + "\\held";
  const std::string file = folder + "\\block.journal";
  ASSERT_TRUE(Platform().createPrivateFolder(folder.c_str()));
  ASSERT_TRUE(Platform().writeFileDurably(file.c_str(), "abc", 3));
  {
    HeldFile held(file, 0);
    ASSERT_TRUE(held.held());
    char bytes[8];
    std::uint32_t length = 0;
    EXPECT_FALSE(Platform().readFile(file.c_str(), bytes, sizeof bytes, &length));
    EXPECT_EQ(Platform().lastError(), 32u) << "read";
    EXPECT_FALSE(Platform().removeFile(file.c_str()));
    EXPECT_EQ(Platform().lastError(), 32u) << "remove";
    EXPECT_FALSE(Platform().writeFileDurably(file.c_str(), "xyz", 3));
    EXPECT_EQ(Platform().lastError(), 32u) << "a durable write over it";
    EXPECT_EQ(Listed(folder), (std::vector<std::string>{"block.journal"})) << "listed as ever, no .new left";
    EXPECT_TRUE(Platform().checkPrivateFolder(folder.c_str()));
    held.Release();
    EXPECT_EQ(ReadText(file), "abc") << "let go, it reads as it was";
  }
  {
    // How scanners open a file: sharing everything. Reading and removing
    // go ahead.
    HeldFile held(file, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(ReadText(file), "abc");
    EXPECT_TRUE(Platform().removeFile(file.c_str())) << Platform().lastError();
  }
  EXPECT_EQ(Listed(folder), std::vector<std::string>{});
  EXPECT_TRUE(Platform().removeFolder(folder.c_str())) << Platform().lastError();
}

// Names as others make them, up to the longest Windows allows (255 UTF-16
// units; under Wine also at most 255 bytes of UTF-8): listed whole, read and
// removed by the names listed.
TEST(Win32OwnFiles, NamesOfAnyLengthAreListedWhole) {
  const std::string folder = ProgramDataFolder() + "\\long-names";
  ASSERT_TRUE(Platform().createPrivateFolder(folder.c_str()));
  std::string cyrillic;
  for (int i = 0; i < 119; ++i) cyrillic += "\xd0\xb6";  // "ж"
  const std::vector<std::string> names = {
      "block-0123abcd - Copy (2).journal",          // what Explorer makes of a copy: 33 characters
      "block-" + std::string(23, '0') + ".journal",  // 37
      std::string(255 - 8, 'x') + ".journal",        // the longest
      cyrillic + ".journal",                          // 127 characters, 246 bytes
  };
  for (const std::string& name : names) {
    HANDLE made = CreateFileW(Wide(folder + "\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE) << name.size() << ": " << GetLastError();
    DWORD written = 0;
    WriteFile(made, name.data(), 4, &written, nullptr);
    CloseHandle(made);
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Listed(folder), sorted);
  for (const std::string& name : names) {
    EXPECT_EQ(ReadText(folder + "\\" + name), name.substr(0, 4)) << name.size();
    EXPECT_TRUE(Platform().removeFile((folder + "\\" + name).c_str())) << name.size();
  }
  EXPECT_TRUE(Platform().removeFolder(folder.c_str())) << Platform().lastError();
}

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

// The listing as the copies see it through the Win32 side: names longer
// than any the program gives (Explorer's copy of a copy, the longest a name
// can be) are no copies and stay untouched, even when they hold one; a
// ".new" that holds is a copy whose rename was lost, one cut short is
// removed; nothing is read past a name's end.
TEST(Win32Journal, NamesOfAnyLengthAndLeftoverNewFilesInTheRealFolder) {
  BlockJournalResetForTests();
  const std::wstring folder = Wide(ProgramDataFolder()) + L"\\LumoTarvelUpdate";
  ASSERT_FALSE(IsFolder(folder)) << "a folder of an earlier run is in the prefix";
  JournalIdentity identity{};
  identity.sectorSize = 0x20000;
  identity.flashBase = 0xBC000000;
  identity.flashSize = 0x1000000;
  identity.blockOffset = 0xC40000;
  std::vector<unsigned char> block(JOURNAL_BLOCK_SIZE);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 13 + 1);
  ASSERT_EQ(ListJournals(), 1) << JournalError();
  char name[JOURNAL_NAME_CAPACITY] = {};
  ASSERT_EQ(WriteJournal(identity, block.data(), 0, nullptr, name), 1) << JournalError();
  std::vector<char> record(JOURNAL_FILE_SIZE);
  std::uint32_t length = 0;
  ASSERT_TRUE(Platform().readFile((ProgramDataFolder() + "\\LumoTarvelUpdate\\" + name).c_str(), record.data(),
                                  JOURNAL_FILE_SIZE, &length));

  const auto plant = [&](const std::wstring& file, std::size_t bytes) {
    HANDLE made = CreateFileW((folder + L"\\" + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE) << file.size() << ": " << GetLastError();
    DWORD written = 0;
    WriteFile(made, record.data(), static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(made);
  };
  const std::wstring copyOfACopy = L"block-0123abcd - Copy (2).journal";   // 33 characters
  const std::wstring longest = L"block-" + std::wstring(255 - 14, L'9') + L".journal";
  const std::wstring justTooLong = L"block-0123abcd-123456789.journal";    // 32: no room for the terminator
  plant(copyOfACopy, JOURNAL_FILE_SIZE);
  plant(longest, JOURNAL_FILE_SIZE);
  plant(justTooLong, JOURNAL_FILE_SIZE);
  plant(L"block-0badf00d.journal.new", JOURNAL_FILE_SIZE);  // a rename a crash lost
  plant(L"block-0cafe000.journal.new", 1000);               // a write a crash cut short

  ASSERT_EQ(ListJournals(), 1) << JournalError();
  std::vector<std::string> listed;
  for (std::uint32_t i = 0; i < JournalCount(); ++i) listed.emplace_back(JournalName(i));
  EXPECT_EQ(listed, (std::vector<std::string>{"block-0badf00d.journal.new", name}));
  JournalRecord read{};
  EXPECT_EQ(ReadJournal("block-0badf00d.journal.new", &read), 1) << "a copy like any other";
  EXPECT_EQ(GetFileAttributesW((folder + L"\\block-0cafe000.journal.new").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the one cut short was no one's copy";
  for (const std::wstring& kept : {copyOfACopy, longest, justTooLong}) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW((folder + L"\\" + kept).c_str(), GetFileExInfoStandard, &data)) << kept.size();
    EXPECT_EQ(data.nFileSizeLow, JOURNAL_FILE_SIZE) << kept.size();
    DeleteFileW((folder + L"\\" + kept).c_str());
  }
  EXPECT_EQ(RemoveJournal("block-0badf00d.journal.new"), 1);
  EXPECT_EQ(RemoveJournal(name), 1);
  EXPECT_FALSE(IsFolder(folder)) << "the folder goes with its last copy";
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
  // Only a line status of 0 means running on battery; 255, unknown, gives Fine like 1. On battery,
  // 9 percent is TooLow, while 10 percent and the unknown value 255 give AdviseCharger.
  const bool onBattery = system.ACLineStatus == 0;
  const PowerVerdict expected = !onBattery ? PowerVerdict::Fine
                                : system.BatteryLifePercent < 10 ? PowerVerdict::TooLow
                                                                 : PowerVerdict::AdviseCharger;
  EXPECT_EQ(CheckPowerForUpdate().verdict, expected);
}

}  // namespace

// ---- a durable write that fails part-way ----------------------------------------

// Run by the ctest host_win32_write_cut_short, under a limit on the size of
// every file the process writes (tests/windows/host/with-file-size-limit):
// the write stops part-way, as on a disk that fills up.
TEST(Win32WriteCutShort, AWriteThatFailsPartWayLeavesNothingBehind) {
  const std::string folder = ProgramDataFolder() + "\\cut-short";
  const std::string file = folder + "\\block.journal";
  ASSERT_TRUE(Platform().createPrivateFolder(folder.c_str()));
  ASSERT_TRUE(Platform().writeFileDurably(file.c_str(), "old", 3));
  const std::vector<char> record(JOURNAL_FILE_SIZE, 'j');
  EXPECT_FALSE(Platform().writeFileDurably(file.c_str(), record.data(), JOURNAL_FILE_SIZE))
      << "the write fit: run this test under its file size limit";
  std::cout << "a write cut short fails with " << Platform().lastError() << "\n";
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"block.journal"})) << "no .new left";
  EXPECT_EQ(ReadText(file), "old");
  EXPECT_FALSE(Platform().writeFileDurably((folder + "\\other.journal").c_str(), record.data(), JOURNAL_FILE_SIZE));
  EXPECT_EQ(Listed(folder), (std::vector<std::string>{"block.journal"})) << "neither the file nor its .new";
  EXPECT_TRUE(Platform().removeFile(file.c_str()));
  EXPECT_TRUE(Platform().removeFolder(folder.c_str()));
}
