// What keeps Windows from ending a long device operation under the user's
// feet: the PC stays awake while the calling thread asks for it, and a
// window's reason blocks log-off and shutdown (Windows Vista and later show it
// when they ask the user).
#pragma once

#include <windows.h>

// On the thread doing the work: on keeps the system from sleeping until the
// same thread calls it with off (or ends).
void KeepSystemAwake(bool on);

// On the thread that owns the window. Where Windows lacks the calls, nothing
// is shown, and the window's refusal of WM_QUERYENDSESSION still holds.
void ShowShutdownBlockReason(HWND window, const char* reason);
void RemoveShutdownBlockReason(HWND window);
