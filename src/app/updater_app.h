// The application: starts the socket and rich edit libraries, runs the main
// dialog modally and ends the program when the dialog ends.
#pragma once

#include <memory>

#include "app/framework/application_base.h"
#include "app/taskbar_button.h"

class UpdaterApp : public ApplicationBase {
 public:
  UpdaterApp() = default;
  ~UpdaterApp() override;

 protected:
  // Always false: the program ends when the dialog has ended.
  bool InitInstance() override;
  // Windows Sockets 1.1; true when the library is ready.
  virtual bool StartSocketLibrary();
  // The main dialog's taskbar button, made once COM runs on this thread.
  virtual std::unique_ptr<TaskbarButton> MakeTaskbarButton();

 private:
  void RunMainDialog();

  bool m_socketsStarted = false;
};
