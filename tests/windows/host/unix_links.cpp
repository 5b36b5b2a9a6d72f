/*
 * Translates Windows paths to Unix ones, starts /bin/ln or /bin/rm on them, then polls the path
 * from the Windows side until the change shows. No exit code is read, so that poll alone decides
 * success.
 */
#include "unix_links.h"

#include <windows.h>

namespace {

// The Unix path Wine keeps a Windows path at (its own export).
std::string UnixPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const FARPROC entry = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  // void(*)() converts to any function pointer type without a cast warning.
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(entry));
  // Real Windows lacks this export; the empty result makes both public functions return false
  // before starting anything.
  if (unixName == nullptr) return {};
  char* name = unixName(path.c_str());
  if (name == nullptr) return {};
  std::string unix(name);
  // Wine allocates the name on the process heap and leaves freeing to the caller, hence the copy
  // first.
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

// Widens char by char, so only ASCII text survives.
std::wstring Quoted(const std::string& text) { return L"\"" + std::wstring(text.begin(), text.end()) + L"\""; }

// Runs a Unix program (Wine starts it detached: no handle to wait on).
bool RunUnix(const wchar_t* program, const std::wstring& arguments) {
  // A named, writable string, because CreateProcessW may modify its command line.
  std::wstring line = std::wstring(program) + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring application = std::wstring(L"Z:") + program;
  if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == FALSE)
    return false;
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  return true;
}

template <typename Done>
bool WaitUntil(Done done) {
  // 500 tries 10 ms apart: about five seconds before giving up.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  return false;
}

bool Exists(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

bool PlantUnixLink(const std::wstring& path, const std::wstring& target) {
  const std::string link = UnixPath(path);
  const std::string to = UnixPath(target);
  if (link.empty() || to.empty() || !RunUnix(L"/bin/ln", L"-s " + Quoted(to) + L" " + Quoted(link))) return false;
  return WaitUntil([&] { return Exists(path); });
}

// A link already gone also gives true: rm -f accepts it and the first poll finds nothing.
bool RemoveUnixLink(const std::wstring& path) {
  const std::string link = UnixPath(path);
  if (link.empty() || !RunUnix(L"/bin/rm", L"-f " + Quoted(link))) return false;
  return WaitUntil([&] { return !Exists(path); });
}
