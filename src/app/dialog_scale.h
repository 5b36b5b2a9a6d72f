// What the dialog draws at the DPI's size (the intro's text, the logo), set to
// the size the dialog itself has grown to. The dialog manager sizes a dialog
// by its font's average character width, a whole number of pixels: Tahoma
// 8 pt is 6 pixels wide at 96 DPI and 7 at 120, so at 120 DPI (125 %) the
// dialog grows 1.167 times while the DPI grows 1.25 times, and text made for
// the DPI wraps where it did not at 96 DPI. At 144 and 192 DPI the two
// growths agree and nothing changes.
#pragma once

#include <windows.h>

// The system's DPI, at which the dialog and its fonts are made.
int SystemDpi();

// The dialog's growth from its size at 96 DPI against the DPI's growth, as a
// fraction: exactly 1 where the two agree.
struct DialogScale {
  int numerator;
  int denominator;
};
DialogScale DialogScaleAgainstDpi(HWND dialog, int dpi);

// A size made for the DPI (pixels, or a text height in twips), set to the
// dialog's growth.
int ToDialogScale(int size, const DialogScale& scale);
