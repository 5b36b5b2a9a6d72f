/*
 * Finds entries in loaded libraries and keeps later loads to the system directory, either for the
 * whole process or by building a full path.
 */
#include "app/system_library.h"

#include <string>

namespace {

using SetDefaultDllDirectoriesEntry = BOOL(WINAPI*)(DWORD);

constexpr DWORD SEARCH_SYSTEM32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

}  // namespace

FARPROC FindSystemEntry(const wchar_t* library, const char* entry) {
  // Takes no reference on the library and doesn't load it; one that isn't loaded gives null, like
  // a missing entry.
  HMODULE module = GetModuleHandleW(library);
  return module != nullptr ? GetProcAddress(module, entry) : nullptr;
}

void RestrictLibrarySearchToSystem() {
  const FARPROC entry = FindSystemEntry(L"kernel32.dll", "SetDefaultDllDirectories");
  if (entry == nullptr) return;
  // void(*)() converts to any function pointer type without a cast warning.
  const auto setDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesEntry>(reinterpret_cast<void (*)()>(entry));
  setDirectories(SEARCH_SYSTEM32);
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  // With too small a buffer the call returns the size it needs instead of the length written, so a
  // value of MAX_PATH or more means there is no usable path.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(directory, length);
  path += L'\\';
  path += fileName;
  return LoadLibraryW(path.c_str());
}
