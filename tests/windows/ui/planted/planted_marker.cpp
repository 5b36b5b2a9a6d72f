// A library planted beside the program under a system library's name (a
// downloads folder may hold one): it leaves a mark when anything loads it,
// the file "<its own path>.loaded". It exports what the program once imported
// from the common controls, so that a program importing that would load it
// (and mark it) instead of failing to start.
#include <windows.h>
#include <commctrl.h>

namespace {

using InitEntry = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);

void LeaveMark(HMODULE self) {
  wchar_t path[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcatW(path, L".loaded");
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMark(self);
  return TRUE;
}

// The system's own, loaded by its full path.
extern "C" BOOL WINAPI PlantedInitCommonControlsEx(const INITCOMMONCONTROLSEX* classes) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH - 16);
  if (length == 0 || length >= MAX_PATH - 16) return FALSE;
  lstrcatW(path, L"\\comctl32.dll");
  HMODULE system = LoadLibraryW(path);
  const FARPROC entry = system != nullptr ? GetProcAddress(system, "InitCommonControlsEx") : nullptr;
  return entry != nullptr ? reinterpret_cast<InitEntry>(reinterpret_cast<void (*)()>(entry))(classes) : FALSE;
}
