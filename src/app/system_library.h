// Every library the program loads comes from the system directory (or, for
// the common controls the manifest names, the side-by-side store), whatever
// lies in the program's folder (a downloads folder, say) or the current
// directory. The program imports only Known DLLs, which Windows maps from its
// own copies before any code of the program runs; every other library is
// loaded by the program after it has narrowed the search, and so are the ones
// those load in turn.
#pragma once

#include <windows.h>

// First thing in the program, before any library is loaded by name: narrows
// the search of every later load, and of the libraries those load, to the
// system directory (SetDefaultDllDirectories: Windows 8, or 7 with its loader
// update). Where Windows lacks that, RestrictWithoutDefaultDirectories.
void RestrictLibrarySearchToSystem();

// What a Windows without SetDefaultDllDirectories gets: the current directory
// leaves the search, and the libraries that the program's system libraries
// load by name later are loaded now from the system directory by their full
// paths, with their own dependencies searched there first; a later load by
// name then finds the library already loaded.
void RestrictWithoutDefaultDirectories();

// The libraries RestrictWithoutDefaultDirectories loads, null-terminated.
const wchar_t* const* PreloadedSystemLibraries();

// The rich edit library and the common controls, which the dialog template's
// controls need; without them the dialog does not open. The common controls
// are no Known DLL, so they are not imported: loaded by name once the search
// is narrowed, which takes them from the side-by-side store the manifest
// names.
void LoadDialogLibraries();

// Loads a library by file name from the system directory, by its full path,
// its dependencies searched there (and, where the loader lacks the search
// flags, as its altered search path has it: there first).
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// An entry of a library that is already loaded (user32, kernel32), or null on a
// Windows that lacks it.
FARPROC FindSystemEntry(const wchar_t* library, const char* entry);

// entry as the function type Entry (null stays null).
template <typename Entry>
Entry EntryAs(FARPROC entry) {
  // void(*)() converts to any function pointer type without a cast warning.
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entry));
}
