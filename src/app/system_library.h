// Libraries the program loads by name come from the system directory only: a
// DLL of the same name in the program's folder (a downloads folder, say) or in
// the current directory is never picked up.
#pragma once

#include <windows.h>

// Narrows the search of every later library load to the system directory,
// where Windows offers that (Windows 8, or 7 with its loader update).
void RestrictLibrarySearchToSystem();

// Loads a library by file name from the system directory, by its full path.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// An entry of a library that is already loaded (user32, kernel32), or null on a
// Windows that lacks it.
FARPROC FindSystemEntry(const wchar_t* library, const char* entry);
