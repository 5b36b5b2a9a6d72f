// The question before an update, in view of the power supply: on battery with
// too little charge the update is refused with a box that says why and what
// to do; on battery otherwise the confirmation begins with the advice to
// connect the charger; otherwise it is the confirmation alone.
#pragma once

#include <windows.h>

// Shows the box owned by owner (confirmText and caption are code page 1251).
// IDYES only when the user chose to start the update.
int AskToStartUpdate(HWND owner, const char* confirmText, const char* caption);
