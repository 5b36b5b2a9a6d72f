// A name for a control that shows no text of its own to name it (the progress
// bar, the log pane), as a screen reader reads it. The control answers the
// accessibility request (WM_GETOBJECT) with the system's own accessible
// object for it, the name changed and everything else left to the system's.
// The accessibility library is loaded from the system directory when a screen
// reader (or any client) first asks.
#pragma once

#include <windows.h>

// name is code page 1251. The control keeps the name until it is destroyed.
void GiveAccessibleName(HWND control, const char* name);
