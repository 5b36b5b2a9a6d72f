#include "app/system_library.h"

#include <commctrl.h>

#include <string>

namespace {

using SetDefaultDllDirectoriesEntry = BOOL(WINAPI*)(DWORD);
using InitCommonControlsExEntry = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);

constexpr DWORD SEARCH_SYSTEM32 = 0x00000800;   // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD SEARCH_LOAD_DIR = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR

// The loader takes the LOAD_LIBRARY_SEARCH flags where it has
// SetDefaultDllDirectories (they came with it).
bool LoaderTakesSearchFlags() { return FindSystemEntry(L"kernel32.dll", "SetDefaultDllDirectories") != nullptr; }

// Not Known DLLs, and loaded by name by the program's system libraries (the
// common controls, the rich edit control, the shell's save box, the
// accessibility proxies) or by the program once it runs.
const wchar_t* const PRELOADED[] = {
    L"uxtheme.dll", L"riched20.dll", L"riched32.dll", L"version.dll", L"winmm.dll", L"dwmapi.dll",
    L"propsys.dll", L"oleacc.dll",   L"msimg32.dll",  L"cryptbase.dll", nullptr,
};

}  // namespace

FARPROC FindSystemEntry(const wchar_t* library, const char* entry) {
  // Takes no reference on the library and doesn't load it; one that isn't loaded gives null, like
  // a missing entry.
  HMODULE module = GetModuleHandleW(library);
  return module != nullptr ? GetProcAddress(module, entry) : nullptr;
}

void RestrictLibrarySearchToSystem() {
  const auto setDirectories =
      EntryAs<SetDefaultDllDirectoriesEntry>(FindSystemEntry(L"kernel32.dll", "SetDefaultDllDirectories"));
  if (setDirectories == nullptr || !setDirectories(SEARCH_SYSTEM32)) {
    RestrictWithoutDefaultDirectories();
    return;
  }
  SetDllDirectoryW(L"");
}

const wchar_t* const* PreloadedSystemLibraries() { return PRELOADED; }

void RestrictWithoutDefaultDirectories() {
  SetDllDirectoryW(L"");
  for (const wchar_t* const* name = PRELOADED; *name != nullptr; ++name) LoadSystemLibrary(*name);
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  wchar_t directory[MAX_PATH];
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(directory, length);
  path += L'\\';
  path += fileName;
  // The library's own imports from its folder and the system's: the altered
  // search path of older loaders (Wine's too) would also look in the
  // program's folder.
  const DWORD flags = LoaderTakesSearchFlags() ? SEARCH_LOAD_DIR | SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH;
  return LoadLibraryExW(path.c_str(), nullptr, flags);
}

void LoadDialogLibraries() {
  LoadSystemLibrary(L"riched32.dll");
  // The common controls draw with the visual styles' library and the image
  // blending one, which they load by name; loaded from the system first,
  // they are the ones found, whatever search the common controls make
  // (Wine's ignores the default directories).
  LoadSystemLibrary(L"uxtheme.dll");
  LoadSystemLibrary(L"msimg32.dll");
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  const auto init = EntryAs<InitCommonControlsExEntry>(
      controls != nullptr ? GetProcAddress(controls, "InitCommonControlsEx") : nullptr);
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
  if (init != nullptr) init(&classes);
}
