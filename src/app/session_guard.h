// What keeps Windows from ending a long device operation under the user's
// feet: the PC stays awake while the calling thread asks for it, and a
// window's reason blocks log-off and shutdown (Windows Vista and later show it
// when they ask the user). An interface, so that tests can record the calls.
#pragma once

#include <windows.h>

class SessionGuard {
 public:
  virtual ~SessionGuard() = default;
  // On the thread doing the work: on keeps the system from sleeping until
  // the same thread calls it with off (or ends).
  virtual void KeepSystemAwake(bool on) = 0;
  // On the thread that owns the window (reason is code page 1251). Where
  // Windows lacks the calls, nothing is shown, and the window's refusal of
  // WM_QUERYENDSESSION still holds.
  virtual void ShowShutdownBlockReason(HWND window, const char* reason) = 0;
  virtual void RemoveShutdownBlockReason(HWND window) = 0;
};

// Through Windows' own calls.
class SystemSessionGuard : public SessionGuard {
 public:
  void KeepSystemAwake(bool on) override;
  void ShowShutdownBlockReason(HWND window, const char* reason) override;
  void RemoveShutdownBlockReason(HWND window) override;

  // The one the program uses.
  static SessionGuard& Instance();
};
