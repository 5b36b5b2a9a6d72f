// The program's folder on a hostile simulated host: links planted in place
// of the folder and of its files, and folders someone else made where it
// would be. The same tables run under Wine against the real files, where
// Wine can show them (tests/windows/host/own_files_win32_test.cpp).
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "own_file_cases.h"

namespace {

class PrivateFolderOnSimulatedHost : public HostFixture {};

TEST_F(PrivateFolderOnSimulatedHost, EveryEntryRefusesAPlantedLink) {
  CheckPlantedLinks(host().programDataFolder, {[this](const std::string& path) {
                                                 host().PlantReparsePoint(path);
                                                 return true;
                                               },
                                               [this](const std::string& path) {
                                                 host().DeleteFolderTree(path);
                                                 return true;
                                               }});
}

TEST_F(PrivateFolderOnSimulatedHost, AFolderSomeoneElseMadeIsNotThePrograms) {
  const auto maker = [this](sim::HostModel::FolderMaker who) {
    return [this, who](const std::string& path) {
      host().AddFolder(path, who);
      return true;
    };
  };
  CheckForeignFolders(host().programDataFolder, {maker(sim::HostModel::FolderMaker::AdministratorOpenToAll),
                                                 maker(sim::HostModel::FolderMaker::User), true});
}

}  // namespace
