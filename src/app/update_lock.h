// One update at a time on the computer: a second copy of the program (a
// double click twice is enough, or another user's session) must not stop the
// service, open the device or download its agent while the first copy
// flashes. The lock is a mutex that only an administrator's process can make:
// in a private namespace whose boundary holds the Administrators group, so
// that no process without administrator rights can create the name first and
// hold it. Where Windows offers no private namespaces, the mutex lives in the
// global namespace, made with the Administrators group as its owner and
// access for Administrators and SYSTEM only; one found there with another
// owner was made by someone else, and is not taken for the lock.
//
// The mutex belongs to the thread that takes it; a copy that ends without
// giving it back (it crashed, or was killed) leaves it abandoned, and the
// next copy takes it.
#pragma once

#include <windows.h>

#include <string>

enum class LockResult {
  Taken,          // this copy may update
  HeldElsewhere,  // another copy updates now
  Unavailable,    // the lock could not be made or trusted (Error says why)
};

class UpdateLock {
 public:
  // name: the lock's own name (tests use names of their own).
  explicit UpdateLock(std::wstring name = DefaultName());
  ~UpdateLock();
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

  // On the thread that will release it; Taken again if this object holds it.
  LockResult Take();
  // Gives it back; nothing when it is not held.
  void Release();
  bool Held() const { return m_held; }
  // Why the last Take found it Unavailable: a Windows error code.
  DWORD Error() const { return m_error; }

  static std::wstring DefaultName() { return L"LumoTarvelUpdate"; }

 private:
  HANDLE OpenInPrivateNamespace();
  HANDLE OpenInGlobalNamespace();
  void CloseHandles();

  std::wstring m_name;
  HANDLE m_boundary = nullptr;
  HANDLE m_namespace = nullptr;
  HANDLE m_mutex = nullptr;
  bool m_held = false;
  DWORD m_error = 0;
};

// The visible main window of another copy of the program (its caption is
// title, or ends with it), not self; null when there is none.
HWND FindOtherCopy(const std::wstring& title, HWND self);

// Brings the window, or the box it has open, to the front.
void BringToFront(HWND window);
