// The preserved block's journal through whole updates under Wine: the
// program's own Win32 host side (its image resource, the driver file test,
// the service manager, the journal in the user's real local data folder) with
// a simulated large-sector modem behind the device. A first run is cut short
// after the first sector's erase and leaves the journal on the disk; the
// modem is plugged in again and the second run puts the block back from it,
// and leaves nothing behind.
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

// The journal files in the folder, with their sizes.
std::vector<std::pair<std::wstring, DWORD>> JournalFiles() {
  std::vector<std::pair<std::wstring, DWORD>> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((ProgramFolderW() + L"\\block-*.journal").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    files.emplace_back(found.cFileName, found.nFileSizeLow);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

Bytes BlockOf(const Bytes& flash) {
  return {flash.begin() + PRESERVED_BLOCK_OFFSET, flash.begin() + PRESERVED_BLOCK_OFFSET + PRESERVED_BLOCK_SIZE};
}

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
    for (const auto& [name, size] : JournalFiles()) DeleteFileW((ProgramFolderW() + L"\\" + name).c_str());
    RemoveDirectoryW(ProgramFolderW().c_str());
    SimPlatformAttach(nullptr);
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
  sim::ModemScenario hanging = sim::ScenarioModem("large-sectors");
  hanging.agentFault = sim::ModemScenario::AgentFault::Hang;
  hanging.faultAtCommand = 1;
  PlugIn(hanging);
  const Bytes before = world.modem->Flash();
  {
    RecordingDialog dialog;
    EXPECT_EQ(RunUpdate(), 0);
    EXPECT_FALSE(Logged(dialog, "Модем успешно обновлен."));
    ASSERT_FALSE(dialog.lines.empty());
    EXPECT_NE(dialog.lines.back().find("запустите программу обновления модема еще раз на этом компьютере"),
              std::string::npos);
  }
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

}  // namespace
