// The preserved block's journal through whole updates under Wine: the
// program's own Win32 host side (its image resource, the driver file test,
// the service manager, the journal in the program's folder under the real
// ProgramData) with a simulated large-sector modem behind the device. A
// first run is cut short after the first sector's erase and leaves the
// journal on the disk; the modem is plugged in again and the second run puts
// the block back from it, and leaves nothing behind. A link planted in place
// of the folder stops the second run before anything is erased, even when
// it leads to that very journal.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/image_writer.h"
#include "engine/update_procedure.h"
#include "host/block_journal.h"
#include "modem/modem.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "stand_in_host.h"
#include "unix_links.h"

void SetRealTimeDivisor(unsigned divisor);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::wstring ProgramFolderW() {
  char folder[1024];
  const std::uint32_t length = Platform().programDataFolder(folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return L"";
  std::wstring wide(length + 1, L'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, folder, -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(written > 0 ? static_cast<std::size_t>(written - 1) : 0);
  return wide + L"\\LumoTarvelUpdate";
}

// The files in a folder matching pattern, with their sizes.
std::vector<std::pair<std::wstring, DWORD>> FilesIn(const std::wstring& folder, const wchar_t* pattern = L"*") {
  std::vector<std::pair<std::wstring, DWORD>> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) files.emplace_back(found.cFileName, found.nFileSizeLow);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

// The journal files in the folder, with their sizes.
std::vector<std::pair<std::wstring, DWORD>> JournalFiles() { return FilesIn(ProgramFolderW(), L"block-*.journal"); }

Bytes FileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  Bytes bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

Bytes BlockOf(const Bytes& flash) {
  return {flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE};
}

// Another program (a virus scanner, a backup) holding a file open without
// sharing, which lets it go once the program's reads of it have been
// refused a given number of times (counted through the seam, since the
// retries' pauses take no real time here).
struct HeldFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int refusalsLeft = 0;
  int refused = 0;
};
HeldFile g_held;

bool ReadLettingGo(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  const bool read = PlatformLinkedSide().readFile(path, buffer, capacity, length);
  const std::uint32_t error = PlatformLinkedSide().lastError();
  if (!read && error == 32 && g_held.handle != INVALID_HANDLE_VALUE) {
    ++g_held.refused;
    if (--g_held.refusalsLeft == 0) {
      CloseHandle(g_held.handle);
      g_held.handle = INVALID_HANDLE_VALUE;
    }
    SetLastError(error);
  }
  return read;
}

// Holds the file at path until refusals reads of it were refused, through
// the seam installed while it lives.
class HoldingPlatform {
 public:
  HoldingPlatform(const std::wstring& path, int refusals) : table_(PlatformLinkedSide()) {
    g_held = HeldFile{CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), refusals, 0};
    table_.readFile = ReadLettingGo;
    PlatformInstall(&table_);
  }
  ~HoldingPlatform() {
    PlatformInstall(nullptr);
    if (g_held.handle != INVALID_HANDLE_VALUE) CloseHandle(g_held.handle);
    g_held = HeldFile{};
  }
  HoldingPlatform(const HoldingPlatform&) = delete;
  HoldingPlatform& operator=(const HoldingPlatform&) = delete;
  bool holding() const { return g_held.handle != INVALID_HANDLE_VALUE; }

 private:
  PlatformApi table_;
};

bool Logged(const RecordingDialog& dialog, const std::string& text) {
  for (const std::string& line : dialog.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class JournalOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driverFile.placed()) << DriverFileInPlace::NativeDriversPath();
    ASSERT_FALSE(ProgramFolderW().empty());
    ASSERT_TRUE(JournalFiles().empty()) << "a journal of an earlier run is in the prefix";
    SetRealTimeDivisor(1000000);  // the modem's waits in virtual time only
    SimPlatformAttach(&world);
  }
  void TearDown() override {
    // A link left by a failed test goes first, so that nothing behind it is deleted.
    const DWORD attributes = GetFileAttributesW(ProgramFolderW().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      RemoveUnixLink(ProgramFolderW());
    }
    for (const std::wstring& folder : {ProgramFolderW(), Elsewhere()}) {
      for (const auto& [name, size] : FilesIn(folder)) DeleteFileW((folder + L"\\" + name).c_str());
      RemoveDirectoryW(folder.c_str());
    }
    SimPlatformAttach(nullptr);
  }

  // Where a link planted in place of the folder leads.
  static std::wstring Elsewhere() { return ProgramFolderW() + L"-elsewhere"; }

  // The first run, cut short after the first sector's erase: the journal is
  // left in the folder, the block erased in the flash.
  Bytes InterruptAnUpdate() {
    sim::ModemScenario hanging = sim::ScenarioModem("large-sectors");
    hanging.agentFault = sim::ModemScenario::AgentFault::Hang;
    hanging.faultAtCommand = 1;
    PlugIn(hanging);
    const Bytes before = world.modem->Flash();
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_FALSE(Logged(dialog, "Модем успешно обновлен."));
    EXPECT_FALSE(dialog.lines.empty());
    if (!dialog.lines.empty()) {
      EXPECT_NE(dialog.lines.back().find("запустите программу обновления модема еще раз на этом компьютере"),
                std::string::npos);
    }
    return before;
  }

  void PlugIn(sim::ModemScenario scenario, const Bytes* flash = nullptr) {
    world.modem.reset();
    if (flash != nullptr) scenario.priorSeed = 0;
    world.modem = std::make_unique<sim::Modem>(world, scenario);
    if (flash != nullptr) world.modem->MutableFlash() = *flash;
    world.driver.SetRecording(false);
  }

  DriverFileInPlace driverFile;
  sim::Simulator world;
};

TEST_F(JournalOnWine, AnInterruptedUpdateLeavesTheBlockOnTheDiskAndTheNextRunPutsItBack) {
  const Bytes before = InterruptAnUpdate();
  const auto left = JournalFiles();
  ASSERT_EQ(left.size(), 1u) << "the journal stays in the user's folder";
  EXPECT_EQ(left.front().second, JOURNAL_FILE_SIZE);
  ASSERT_EQ(BlockOf(world.modem->Flash()), Bytes(PRESERVED_BLOCK_SIZE, 0xFF)) << "the first sector was erased";

  // The erase ran to its end: the block reads erased and proves nothing, so
  // the user is asked, and says "Да". An erase cut short, whose bits prove
  // the copy, goes back without a question.
  Bytes flash = world.modem->Flash();
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE; ++i)
    flash[i] = static_cast<std::uint8_t>(before[i] | (i % 3 == 0 ? 0xF0 : 0x0F));
  PlugIn(sim::ScenarioModem("large-sectors"), &flash);
  {
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_TRUE(Logged(dialog, "Служебные данные модема восстанавливаются из резервной копии")) << dialog.lines.size();
    EXPECT_TRUE(Logged(dialog, "Модем успешно обновлен."));
    EXPECT_TRUE(dialog.questions.empty());
  }
  EXPECT_EQ(BlockOf(world.modem->Flash()), BlockOf(before));
  EXPECT_TRUE(JournalFiles().empty());
  EXPECT_EQ(GetFileAttributesW(ProgramFolderW().c_str()), INVALID_FILE_ATTRIBUTES) << "nothing left behind";
}

// Someone moves the program's folder away and puts a link in its place that
// leads to it: every journal is where it was, and nothing is read through
// the link. The run stops before anything is erased and says why; the
// flash is as the first run left it, the folder behind the link as it was.
TEST_F(JournalOnWine, ALinkInPlaceOfTheFolderStopsTheUpdateBeforeAnythingIsErased) {
  InterruptAnUpdate();
  ASSERT_EQ(JournalFiles().size(), 1u);
  const std::wstring journal = JournalFiles().front().first;
  const Bytes record = FileBytes(ProgramFolderW() + L"\\" + journal);
  ASSERT_TRUE(MoveFileW(ProgramFolderW().c_str(), Elsewhere().c_str())) << GetLastError();
  ASSERT_TRUE(PlantUnixLink(ProgramFolderW(), Elsewhere()));

  const Bytes interrupted = world.modem->Flash();
  PlugIn(sim::ScenarioModem("large-sectors"), &interrupted);
  {
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_FALSE(Logged(dialog, "Модем успешно обновлен."));
    EXPECT_TRUE(Logged(dialog, "ОШИБКА: папка C:\\ProgramData\\LumoTarvelUpdate, в которой")) << "the folder named";
    EXPECT_TRUE(Logged(dialog, "оказалась ссылкой на другое место диска. Прошивка модема не изменена.")) << "and why";
  }
  EXPECT_TRUE(world.modem->ErasedSectors().empty()) << "a sector was erased";
  EXPECT_EQ(world.modem->Commands(), 0u) << "the agent programmed";
  EXPECT_EQ(world.modem->Flash(), interrupted) << "the flash as the first run left it";
  ASSERT_TRUE(RemoveUnixLink(ProgramFolderW()));
  const auto kept = FilesIn(Elsewhere());
  ASSERT_EQ(kept.size(), 1u) << "the folder behind the link as it was";
  EXPECT_EQ(kept.front().first, journal);
  EXPECT_EQ(FileBytes(Elsewhere() + L"\\" + journal), record);
}

// A link among the copies, in place of a journal file (to a folder: Wine
// shows no other kind): the run stops before anything is erased, and the
// copy that is there stays.
TEST_F(JournalOnWine, ALinkInPlaceOfAJournalStopsTheUpdateBeforeAnythingIsErased) {
  InterruptAnUpdate();
  ASSERT_EQ(JournalFiles().size(), 1u);
  const auto journal = JournalFiles().front();
  ASSERT_TRUE(CreateDirectoryW(Elsewhere().c_str(), nullptr));
  ASSERT_TRUE(PlantUnixLink(ProgramFolderW() + L"\\block-00000000.journal", Elsewhere()));

  const Bytes interrupted = world.modem->Flash();
  PlugIn(sim::ScenarioModem("large-sectors"), &interrupted);
  {
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_FALSE(Logged(dialog, "Модем успешно обновлен."));
    EXPECT_TRUE(Logged(dialog, "ОШИБКА: файл C:\\ProgramData\\LumoTarvelUpdate\\block-00000000.journal в папке"))
        << "the link named";
    EXPECT_TRUE(Logged(dialog, "оказался ссылкой на другое место диска. Прошивка модема не изменена.")) << "and why";
  }
  EXPECT_TRUE(world.modem->ErasedSectors().empty()) << "a sector was erased";
  EXPECT_EQ(world.modem->Commands(), 0u) << "the agent programmed";
  EXPECT_EQ(world.modem->Flash(), interrupted) << "the flash as the first run left it";
  ASSERT_TRUE(RemoveUnixLink(ProgramFolderW() + L"\\block-00000000.journal"));
  EXPECT_EQ(JournalFiles(), (std::vector<std::pair<std::wstring, DWORD>>{journal})) << "the copy stays";
}

// The flash as an erase cut short leaves the block: every bit its old value
// or 1, with enough bits still 0 to prove the copy.
Bytes CutShortErase(Bytes flash, const Bytes& before) {
  for (std::uint32_t i = PRESERVED_BLOCK_OFFSET; i < PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE; ++i)
    flash[i] = static_cast<std::uint8_t>(before[i] | (i % 3 == 0 ? 0xF0 : 0x0F));
  return flash;
}

// A copy another program holds without sharing, as Windows refuses it (32):
// read again until that program lets go, and put back.
TEST_F(JournalOnWine, ACopyHeldByAnotherProgramForAMomentIsReadOnceItIsLetGo) {
  const Bytes before = InterruptAnUpdate();
  ASSERT_EQ(JournalFiles().size(), 1u);
  const Bytes flash = CutShortErase(world.modem->Flash(), before);
  PlugIn(sim::ScenarioModem("large-sectors"), &flash);
  {
    const HoldingPlatform held(ProgramFolderW() + L"\\" + JournalFiles().front().first, 3);
    ASSERT_TRUE(held.holding());
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_EQ(g_held.refused, 3);
    EXPECT_TRUE(Logged(dialog, "Служебные данные модема восстанавливаются из резервной копии"));
    EXPECT_TRUE(Logged(dialog, "Модем успешно обновлен."));
  }
  EXPECT_EQ(BlockOf(world.modem->Flash()), BlockOf(before));
  EXPECT_TRUE(JournalFiles().empty());
}

// Held for longer than the program waits: the modem is interrupted and no
// copy can be read, so the user is told to close what holds it, asked
// whether to go on without the data, and by "Нет" nothing is erased.
TEST_F(JournalOnWine, ACopyHeldThroughoutStopsTheUpdateAndSaysWhatToDo) {
  InterruptAnUpdate();
  ASSERT_EQ(JournalFiles().size(), 1u);
  const auto journal = JournalFiles().front();
  const Bytes interrupted = world.modem->Flash();
  PlugIn(sim::ScenarioModem("large-sectors"), &interrupted);
  {
    const HoldingPlatform held(ProgramFolderW() + L"\\" + journal.first, 1000000);
    ASSERT_TRUE(held.holding());
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_GE(g_held.refused, 2) << "read again before it counts as unreadable";
    EXPECT_FALSE(Logged(dialog, "Модем успешно обновлен."));
    EXPECT_TRUE(Logged(dialog, "(код ошибки Windows 32)")) << "the sharing violation, as Windows reports it";
    EXPECT_TRUE(Logged(dialog, "закройте программы, которые ее используют, и запустите программу обновления модема"));
    EXPECT_EQ(dialog.questions.size(), 1u) << "whether to update without the modem's data";
  }
  EXPECT_TRUE(world.modem->ErasedSectors().empty()) << "a sector was erased";
  EXPECT_EQ(world.modem->Flash(), interrupted);
  EXPECT_EQ(JournalFiles(), (std::vector<std::pair<std::wstring, DWORD>>{journal})) << "the copy stays";
}

}  // namespace
