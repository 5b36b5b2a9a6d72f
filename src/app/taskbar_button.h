// The program's button on the Windows taskbar: the run's progress on it, the
// error state when the run ends in an error, and a flash when a run ends
// while the user is in another window. The dialog says what to show; an
// implementation shows it (the shell's, below, or a recording one in tests).
#pragma once

#include <windows.h>

struct ITaskbarList3;

class TaskbarButton {
 public:
  virtual ~TaskbarButton() = default;

  // In the dialog's set-up, before the window shows: the window whose button
  // it is. Returns the message the shell sends that window once its button
  // exists (and again after the shell has restarted), or 0 for none.
  virtual UINT Attach(HWND window) = 0;
  // That message came: the button can show progress now, and shows what was
  // asked for before.
  virtual void OnButtonCreated() = 0;

  // done of total, as the dialog's progress bar stands.
  virtual void ShowProgress(int done, int total) = 0;
  // The run ended in an error.
  virtual void ShowError() = 0;
  // The run ended well: nothing shows on the button.
  virtual void Clear() = 0;
  // Flashes the button until the user brings the window to the foreground.
  virtual void FlashUntilActive() = 0;
};

// Through the shell's taskbar interface (Windows 7 and later); where the
// system lacks it, or it fails, nothing shows and nothing fails. The thread
// that calls it is the window's, with COM started (single-threaded).
class ShellTaskbarButton : public TaskbarButton {
 public:
  ShellTaskbarButton() = default;
  ~ShellTaskbarButton() override;
  ShellTaskbarButton(const ShellTaskbarButton&) = delete;
  ShellTaskbarButton& operator=(const ShellTaskbarButton&) = delete;

  UINT Attach(HWND window) override;
  void OnButtonCreated() override;
  void ShowProgress(int done, int total) override;
  void ShowError() override;
  void Clear() override;
  void FlashUntilActive() override;

 protected:
  // The shell's taskbar list, initialised, or null; the caller owns the
  // reference. Tests give one of their own.
  virtual ITaskbarList3* CreateList();

 private:
  enum class Shown { Nothing, Progress, Error };

  void Apply();
  void Release();

  HWND m_window = nullptr;
  // Once the button exists.
  ITaskbarList3* m_list = nullptr;
  Shown m_shown = Shown::Nothing;
  int m_done = 0;
  int m_total = 0;
  // The value last given to the shell, in thousandths: the read-back steps
  // the bar hundreds of times in a few seconds, and the button needs no more.
  int m_givenPermille = -1;
};
