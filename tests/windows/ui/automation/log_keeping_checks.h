// The log pane's context menu, Ctrl+C and Ctrl+A, and the saved log, driven
// from a second process as a user would: the menu opened by a right click,
// the menu key and Shift+F10, its items chosen with the keyboard; what the
// clipboard and the saved file hold compared with what the pane holds. The
// menu's own texts are read in process (a second process cannot read another
// process's menu under Wine).
#pragma once

#include <windows.h>

#include <string>

// During the run: the menu opens on a right click, and closing it leaves the
// run going; with menuShot, a BMP of the screen with the menu open.
void CheckLogMenuDuringRun(HWND dialog, const std::wstring& menuShot);

// After the run: selecting, copying and saving the whole log and part of it,
// into saveFolder (a Windows path), and a save that fails told in a box.
void CheckLogKeeping(HWND dialog, const std::wstring& saveFolder);
