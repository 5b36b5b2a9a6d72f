// The dialog at the system's DPI, checked from a second process: every control
// of the template inside the client area, none overlapping another but the
// panes on their panels, the layout in the proportions of the 96 DPI run, the
// logo at the DPI's size and sharp, the buttons' captions inside the buttons,
// the instructions unclipped, and the minimised window's icon drawn from an
// image of the system's icon size.
#pragma once

#include <windows.h>

#include <string>

// Checks through Check (check_report.h). program is the program file (its logo and icon are read from
// it). At 96 DPI the control rectangles are written to layoutFile; at any
// other DPI they are compared with the ones written there.
void CheckDpiLayout(HWND dialog, const std::wstring& program, const std::wstring& layoutFile);
