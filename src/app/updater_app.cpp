#include "app/updater_app.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <new>

#include "resources/resource_ids.h"
#include "ui/notification_sinks.h"
#include "app/system_library.h"
#include "app/updater_dialog.h"

UpdaterApp::~UpdaterApp() {
  if (m_socketsStarted) WSACleanup();
}

bool UpdaterApp::StartSocketLibrary() {
  WSADATA data;
  m_socketsStarted = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  return m_socketsStarted;
}

void UpdaterApp::RestrictLibrarySearch() { RestrictLibrarySearchToSystem(); }

bool UpdaterApp::InitInstance() {
  RestrictLibrarySearch();
  if (!StartSocketLibrary()) {
    ShowStringBox(IDS_SOCKETS_INIT_FAILED, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  LoadDialogLibraries();

  // The taskbar button and the save box are the shell's, which wants COM on
  // the window's thread; without it both do without.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

  RunMainDialog();
  if (com) CoUninitialize();
  return false;
}

UpdaterDialog* UpdaterApp::MakeDialog(TaskbarButton& taskbar) {
  return new (std::nothrow) UpdaterDialog(taskbar);
}

std::unique_ptr<TaskbarButton> UpdaterApp::MakeTaskbarButton() {
  return std::unique_ptr<TaskbarButton>(new (std::nothrow) ShellTaskbarButton());
}

// The button goes before COM does, which it may still hold.
void UpdaterApp::RunMainDialog() {
  const std::unique_ptr<TaskbarButton> button = MakeTaskbarButton();
  if (button == nullptr) return;
  UpdaterDialog* dialog = MakeDialog(*button);
  if (dialog == nullptr) return;
  g_pMainDialog = dialog;
  m_pMainWnd = dialog;
  dialog->DoModal();
  m_pMainWnd = nullptr;
  delete dialog;
  g_pMainDialog = nullptr;
}
