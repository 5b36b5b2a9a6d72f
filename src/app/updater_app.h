// The application: narrows the library search to the system, starts the
// socket and rich edit libraries, runs the main dialog modally and ends the
// program when the dialog ends.
#pragma once

#include <memory>

#include "app/framework/application_base.h"
#include "app/taskbar_button.h"

class UpdaterDialog;

class UpdaterApp : public ApplicationBase {
 public:
  UpdaterApp() = default;
  ~UpdaterApp() override;

 protected:
  // Always false: the program ends when the dialog has ended.
  bool InitInstance() override;
  // The first thing the program does: RestrictLibrarySearchToSystem.
  virtual void RestrictLibrarySearch();
  // Windows Sockets 1.1; true when the library is ready.
  virtual bool StartSocketLibrary();
  // The main dialog's taskbar button, made once COM runs on this thread.
  virtual std::unique_ptr<TaskbarButton> MakeTaskbarButton();
  // The main dialog, on the heap; null when it cannot be made.
  virtual UpdaterDialog* MakeDialog(TaskbarButton& taskbar);

 private:
  void RunMainDialog();

  bool m_socketsStarted = false;
};
