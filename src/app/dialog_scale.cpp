/*
 * Compares the dialog's real base unit with the one its font would have at 96 DPI, and gives the
 * ratio of that growth to the DPI's growth. Whatever cannot be measured yields a scale of 1, which
 * leaves sizes as they are.
 */
#include "app/dialog_scale.h"

namespace {

constexpr int TEMPLATE_DPI = 96;
constexpr int POINTS_PER_INCH = 72;
constexpr DialogScale UNCHANGED{1, 1};

// The dialog manager's measure of a font: the average width of the 52 Latin
// letters, rounded.
int AverageCharWidth(HFONT font) {
  static constexpr wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return 0;
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE extent{};
  const BOOL measured = GetTextExtentPoint32W(dc, LETTERS, 52, &extent);
  SelectObject(dc, old);
  DeleteDC(dc);
  // Dividing by 26 gives twice the average, so adding 1 and halving rounds it: 338 pixels give 13,
  // then 7.
  return measured ? (extent.cx / 26 + 1) / 2 : 0;
}

// The dialog's font as the dialog manager makes it at 96 DPI.
int BaseUnitAt96(HWND dialog, int dpi) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
  LOGFONTW shape{};
  if (font == nullptr || GetObjectW(font, sizeof shape, &shape) == 0) return 0;
  // Going through whole points undoes the rounding of the pixel height: 13 pixels at 120 DPI are 8
  // points, which make 11 pixels at 96.
  const int points = MulDiv(shape.lfHeight < 0 ? -shape.lfHeight : shape.lfHeight, POINTS_PER_INCH, dpi);
  shape.lfHeight = -MulDiv(points, TEMPLATE_DPI, POINTS_PER_INCH);
  shape.lfWidth = 0;
  HFONT at96 = CreateFontIndirectW(&shape);
  if (at96 == nullptr) return 0;
  const int width = AverageCharWidth(at96);
  DeleteObject(at96);
  return width;
}

}  // namespace

int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

DialogScale DialogScaleAgainstDpi(HWND dialog, int dpi) {
  if (dpi == TEMPLATE_DPI || dpi <= 0) return UNCHANGED;
  RECT unit{0, 0, 4, 8};
  if (!MapDialogRect(dialog, &unit) || unit.right <= 0) return UNCHANGED;
  const int at96 = BaseUnitAt96(dialog, dpi);
  if (at96 <= 0) return UNCHANGED;
  // Four horizontal dialog units are one base width. With 7 pixels at 120 DPI against 6 at 96 this
  // is 672/720, so 100 becomes 93.
  return {unit.right * TEMPLATE_DPI, at96 * dpi};
}

int ToDialogScale(int size, const DialogScale& scale) { return MulDiv(size, scale.numerator, scale.denominator); }
