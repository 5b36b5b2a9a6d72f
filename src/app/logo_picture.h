// The logo in the dialog's picture control at the size the system's DPI asks
// for. The dialog grows with its font on a scaled display; the logo grows with
// it, from a drawing of that size where the resources hold one, so that it
// keeps its share of the dialog and stays sharp.
#pragma once

#include <windows.h>

#include "app/dialog_scale.h"

// The logo's side in pixels at 96 DPI: bitmap 138's own size.
constexpr int LOGO_SIDE = 100;

// The logo's side at the given DPI: 100 pixels at 96 DPI, in proportion
// elsewhere.
int LogoSideForDpi(int dpi);

// A 24-bit picture of the logo, side x side pixels, from the module's
// drawings: the drawing of that size, or else the smallest larger one (the
// largest when none is larger) scaled to the side by area averaging. Null
// when it cannot be made; the caller owns the bitmap.
HBITMAP LoadLogo(HINSTANCE module, int side);

// Puts the logo of side pixels into the dialog's picture control, which takes
// the bitmap's size and frees it when the control is destroyed. At 100 pixels,
// or when the logo cannot be made, the template's bitmap 138 stays.
void ShowLogo(HWND dialog, int side);

// At start, in the dialog's set-up: the logo at the side of the system's DPI,
// set to the dialog's growth, so that it keeps its share of the dialog.
void ShowLogoForSystemDpi(HWND dialog, const DialogScale& scale);
