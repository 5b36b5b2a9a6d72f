// The application object: one global instance, built before the program's
// entry point runs. Run calls InitInstance, which does all of the program's
// work (typically running a modal dialog), then ExitInstance. There is no
// message loop of the application's own, so InitInstance answers FALSE.
#pragma once

#include <string>

class DialogBase;

class ApplicationBase {
 public:
  ApplicationBase() = default;
  virtual ~ApplicationBase() = default;
  ApplicationBase(const ApplicationBase&) = delete;
  ApplicationBase& operator=(const ApplicationBase&) = delete;

  // Returns the process's exit code.
  int Run();

 protected:
  virtual bool InitInstance() = 0;
  virtual int ExitInstance() { return 0; }

  // The program file's name without folder and extension: the caption of the
  // application's own message boxes.
  static std::wstring ApplicationName();
  // Shows a string of the program's string table in the application's box.
  static int ShowStringBox(unsigned stringId, unsigned type);

  DialogBase* m_pMainWnd = nullptr;
};
