// The control of the planted-library check: a program that loads system
// libraries by name with the search as Windows leaves it, so that the planted
// libraries beside it are loaded and leave their marks. Shows that the check
// would see a load from the program's folder.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const wchar_t* names[] = {L"uxtheme.dll", L"winmm.dll", L"msimg32.dll"};
  int loaded = 0;
  for (const wchar_t* name : names) {
    if (LoadLibraryW(name) != nullptr) ++loaded;
  }
  return loaded;
}
