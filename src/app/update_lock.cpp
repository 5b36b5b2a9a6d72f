/*
 * Takes and gives back the named mutex behind the update lock, and finds and raises the window of
 * another copy. Take tries the private namespace first, and the global one only if that attempt
 * returns null with m_error still 0. Whichever mutex it gets, it then tests ownership without
 * waiting. Each failure closes the handles, so between calls they stay open only while the lock is
 * held.
 */
#include "app/update_lock.h"

#include <sddl.h>

#include "app/system_library.h"

namespace {

using CreateBoundaryEntry = HANDLE(WINAPI*)(LPCWSTR, ULONG);
using AddSidEntry = BOOL(WINAPI*)(HANDLE*, PSID);
using DeleteBoundaryEntry = VOID(WINAPI*)(HANDLE);
using CreateNamespaceEntry = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
using OpenNamespaceEntry = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
using CloseNamespaceEntry = BOOLEAN(WINAPI*)(HANDLE, ULONG);

// Owned by the Administrators group; full access for it and SYSTEM, none for
// anyone else.
constexpr wchar_t LOCK_SECURITY[] = L"O:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)";
constexpr wchar_t MUTEX_NAME[] = L"Update";

template <typename Entry>
Entry Kernel32Entry(const char* name) {
  return EntryAs<Entry>(FindSystemEntry(L"kernel32.dll", name));
}

// The security of the namespace and of the mutex; freed by the caller with
// LocalFree.
PSECURITY_DESCRIPTOR LockSecurity() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(LOCK_SECURITY, SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

// An owner that cannot be read counts as a stranger: every failure gives false.
bool OwnedByAdministrators(HANDLE object) {
  DWORD needed = 0;
  GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  // Bytes rounded up to whole characters: with a 2-byte wchar_t, 45 bytes need 23. The owner
  // pointer found below points into this buffer.
  std::wstring buffer((needed + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
  auto* descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer.data());
  if (!GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, descriptor, needed, &needed)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) return false;
  return IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid);
}

struct CopySearch {
  const std::wstring* title;
  HWND self;
  HWND found;
};

// Some text must stand before the dash: for title "A", "5 \x2014 A" matches and " \x2014 A" alone
// does not.
bool ShowsTitle(const std::wstring& caption, const std::wstring& title) {
  if (caption == title) return true;
  const std::wstring tail = L" \x2014 " + title;
  return caption.size() > tail.size() && caption.compare(caption.size() - tail.size(), tail.size(), tail) == 0;
}

// TRUE goes on to the next window; FALSE ends the enumeration at the first match.
BOOL CALLBACK FindCopy(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<CopySearch*>(parameter);
  if (window == search->self || !IsWindowVisible(window)) return TRUE;
  // A longer class name is cut to 15 characters, which still cannot equal the six of the dialog
  // class.
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (std::wstring(className) != L"#32770") return TRUE;
  wchar_t caption[512] = {};
  GetWindowTextW(window, caption, 512);
  if (!ShowsTitle(caption, *search->title)) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

UpdateLock::UpdateLock(std::wstring name) : m_name(std::move(name)) {}

UpdateLock::~UpdateLock() { Release(); }

LockResult UpdateLock::Take() {
  // A mutex counts repeated waits by its owner; a second wait here would need a second
  // ReleaseMutex.
  if (m_held) return LockResult::Taken;
  m_error = 0;
  m_mutex = OpenInPrivateNamespace();
  // With an error set there is no fallback: another copy might hold the private mutex while this
  // one took the global one.
  if (m_mutex == nullptr && m_error == 0) m_mutex = OpenInGlobalNamespace();
  if (m_mutex == nullptr) {
    if (m_error == 0) m_error = ERROR_INVALID_HANDLE;
    CloseHandles();
    return LockResult::Unavailable;
  }
  switch (WaitForSingleObject(m_mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its last holder ended without giving it back
      m_held = true;
      return LockResult::Taken;
    case WAIT_TIMEOUT:
      CloseHandles();
      return LockResult::HeldElsewhere;
    default:
      // Read before CloseHandles, whose calls may change the last error.
      m_error = GetLastError();
      CloseHandles();
      return LockResult::Unavailable;
  }
}

void UpdateLock::Release() {
  // Must come before the handle is closed, and on the thread that took the mutex.
  if (m_held) ReleaseMutex(m_mutex);
  m_held = false;
  CloseHandles();
}

// Null with no error where Windows has no private namespaces (or stubs
// them), so that the global namespace is tried.
HANDLE UpdateLock::OpenInPrivateNamespace() {
  const auto createBoundary = Kernel32Entry<CreateBoundaryEntry>("CreateBoundaryDescriptorW");
  const auto addSid = Kernel32Entry<AddSidEntry>("AddSIDToBoundaryDescriptor");
  const auto createNamespace = Kernel32Entry<CreateNamespaceEntry>("CreatePrivateNamespaceW");
  const auto openNamespace = Kernel32Entry<OpenNamespaceEntry>("OpenPrivateNamespaceW");
  if (!createBoundary || !addSid || !createNamespace || !openNamespace) return nullptr;
  m_boundary = createBoundary(m_name.c_str(), 0);
  if (m_boundary == nullptr) return nullptr;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  // The boundary goes in by address because adding the SID may change the handle; later calls use
  // the updated member.
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
      !addSid(&m_boundary, administrators)) {
    m_error = GetLastError();
    return nullptr;
  }
  PSECURITY_DESCRIPTOR security = LockSecurity();
  if (security == nullptr) {
    m_error = GetLastError();
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  // While another copy has the namespace open, creating it fails with ERROR_ALREADY_EXISTS, and
  // opening it with the same boundary joins it.
  m_namespace = createNamespace(&attributes, m_boundary, m_name.c_str());
  if (m_namespace == nullptr && GetLastError() == ERROR_ALREADY_EXISTS)
    m_namespace = openNamespace(m_boundary, m_name.c_str());
  HANDLE mutex = nullptr;
  if (m_namespace == nullptr) {
    m_error = GetLastError();
  } else {
    // Not owned at creation: Take's wait decides ownership the same way for a new mutex and an
    // existing one.
    mutex = CreateMutexW(&attributes, FALSE, (m_name + L"\\" + MUTEX_NAME).c_str());
    if (mutex == nullptr) m_error = GetLastError();
  }
  LocalFree(security);
  return mutex;
}

HANDLE UpdateLock::OpenInGlobalNamespace() {
  PSECURITY_DESCRIPTOR security = LockSecurity();
  if (security == nullptr) {
    m_error = GetLastError();
    return nullptr;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, (L"Global\\" + m_name + L"." + MUTEX_NAME).c_str());
  // Saved even on success, where ERROR_ALREADY_EXISTS tells an opened mutex from a new one;
  // LocalFree could overwrite it.
  const DWORD created = GetLastError();
  LocalFree(security);
  if (mutex == nullptr) {
    m_error = created;
    return nullptr;
  }
  // The security attributes do not apply to a mutex that already existed, so its owner is checked
  // instead.
  if (created == ERROR_ALREADY_EXISTS && !OwnedByAdministrators(mutex)) {
    CloseHandle(mutex);
    m_error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return mutex;
}

// Works on a partly opened lock and when repeated, since each member is null once closed. The flag
// 0 closes this copy's namespace handle without destroying the namespace for others.
void UpdateLock::CloseHandles() {
  if (m_mutex != nullptr) CloseHandle(m_mutex);
  m_mutex = nullptr;
  if (m_namespace != nullptr) {
    if (const auto close = Kernel32Entry<CloseNamespaceEntry>("ClosePrivateNamespace")) close(m_namespace, 0);
  }
  m_namespace = nullptr;
  if (m_boundary != nullptr) {
    if (const auto remove = Kernel32Entry<DeleteBoundaryEntry>("DeleteBoundaryDescriptor")) remove(m_boundary);
  }
  m_boundary = nullptr;
}

HWND FindOtherCopy(const std::wstring& title, HWND self) {
  CopySearch search{&title, self, nullptr};
  EnumWindows(FindCopy, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void BringToFront(HWND window) {
  if (window == nullptr) return;
  // Restored first, since a minimised window would stay minimised in the foreground. An open modal
  // box disables its owner, so the popup is the one to raise.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  const HWND popup = GetLastActivePopup(window);
  SetForegroundWindow(popup != nullptr ? popup : window);
}
