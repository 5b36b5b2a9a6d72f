/*
 * Replaces the bitmap in a dialog's static control with a logo of the wanted side. LoadLogo picks
 * a drawing from the resources and returns it as it is when the size matches; otherwise the
 * drawing is read into packed pixels, averaged to the new size and made into a bitmap again.
 * ShowLogo gives the result to the control, whose window procedure is replaced so that the logo is
 * deleted with the window. The logo handle and the former procedure are kept as properties of the
 * control, not in globals.
 */
#include "app/logo_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "resources/resource_ids.h"

namespace {

// The side must be the true pixel size of the bitmap under id: LoadLogo returns the bitmap
// unscaled when the side matches the request.
struct Drawing {
  int side;
  int id;
};

// By side, smallest first.
constexpr Drawing DRAWINGS[] = {
    {LOGO_SIDE, IDB_LOGO}, {125, IDB_LOGO_125}, {150, IDB_LOGO_150}, {175, IDB_LOGO_175}, {200, IDB_LOGO_200},
};

constexpr wchar_t LOGO_PROPERTY[] = L"LumoTarvel.Logo";
constexpr wchar_t PROCEDURE_PROPERTY[] = L"LumoTarvel.PictureProcedure";

// Top-down rows of blue, green and red bytes, no padding.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;
};

// Relies on the ascending order of the table: 101 and 125 both give the 125 drawing, and 201 falls
// through to the last one, 200, which is then enlarged.
const Drawing& DrawingFor(int side) {
  for (const Drawing& drawing : DRAWINGS)
    if (drawing.side >= side) return drawing;
  return DRAWINGS[std::size(DRAWINGS) - 1];
}

BITMAPINFO TopDown24(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height means top-down rows, the order Pixels keeps; a positive one would turn the
  // picture upside down.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Bitmap rows are padded to a multiple of 4 bytes: a width of 125 needs 375 bytes and takes 376,
// while 100 needs 300 and takes 300.
std::size_t Stride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3}; }

bool ReadPixels(HBITMAP bitmap, Pixels& pixels) {
  BITMAP shape;
  if (GetObjectW(bitmap, sizeof shape, &shape) == 0 || shape.bmWidth <= 0 || shape.bmHeight <= 0) return false;
  const int width = shape.bmWidth;
  const int height = shape.bmHeight;
  const std::size_t stride = Stride(width);
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height));
  BITMAPINFO info = TopDown24(width, height);
  HDC memory = CreateCompatibleDC(nullptr);
  // GetDIBits converts the bitmap to 24 bits whatever its own depth, and returns the number of
  // rows copied, so anything short of the full height counts as failure.
  const int read = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  if (read != height) return false;
  pixels.width = width;
  pixels.height = height;
  pixels.bgr.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  // Copies each row without its padding, so that pixel x of row y lies at (y * width + x) * 3, as
  // ScaleByArea expects.
  for (int y = 0; y < height; ++y)
    std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(stride) * y, width * 3,
                pixels.bgr.begin() + static_cast<std::ptrdiff_t>(width) * 3 * y);
  return true;
}

// The reverse of ReadPixels: packed rows go into a new bitmap at padded offsets. The bitmap owns
// the memory behind bits, so only the handle needs freeing, by the caller.
HBITMAP MakeBitmap(const Pixels& pixels) {
  BITMAPINFO info = TopDown24(pixels.width, pixels.height);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  const std::size_t stride = Stride(pixels.width);
  for (int y = 0; y < pixels.height; ++y)
    std::copy_n(pixels.bgr.begin() + static_cast<std::ptrdiff_t>(pixels.width) * 3 * y, pixels.width * 3,
                static_cast<std::uint8_t*>(bits) + stride * static_cast<std::size_t>(y));
  return bitmap;
}

// Along one axis: the source pixels a target pixel covers, from first on, each
// with the share of the target pixel it fills.
struct Cover {
  int first = 0;
  std::vector<double> shares;
};

// From 125 to 100 the step is 1.25, so target pixel 1 spans 1.25 to 2.5: first is 1, and the
// shares are 0.75 / 1.25 = 0.6 and 0.5 / 1.25 = 0.4. The shares of a target pixel add up to 1,
// apart from rounding, which keeps the brightness. Both sizes must be above zero.
std::vector<Cover> Covers(int from, int to) {
  std::vector<Cover> covers(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step;
    const double end = (i + 1) * step;
    Cover& cover = covers[static_cast<std::size_t>(i)];
    cover.first = static_cast<int>(begin);
    // The test against from keeps a last end that rounds to slightly above the source size from
    // reaching past the final pixel.
    for (int s = cover.first; s < from && s < end; ++s)
      cover.shares.push_back((std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s))) / step);
  }
  return covers;
}

// Each target pixel is the average of the source area it covers, so a sharp
// edge of the source blends into one target pixel at most.
Pixels ScaleByArea(const Pixels& source, int width, int height) {
  const std::vector<Cover> across = Covers(source.width, width);
  const std::vector<Cover> down = Covers(source.height, height);
  Pixels target;
  target.width = width;
  target.height = height;
  target.bgr.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  auto out = target.bgr.begin();
  for (const Cover& row : down) {
    for (const Cover& column : across) {
      double sum[3] = {};
      for (std::size_t j = 0; j < row.shares.size(); ++j) {
        const std::size_t y = static_cast<std::size_t>(row.first) + j;
        for (std::size_t i = 0; i < column.shares.size(); ++i) {
          const std::size_t x = static_cast<std::size_t>(column.first) + i;
          // The area share is the product of the two axes' shares: 0.6 down and 0.4 across weigh a
          // source pixel at 0.24.
          const double share = row.shares[j] * column.shares[i];
          const std::uint8_t* pixel = &source.bgr[(y * static_cast<std::size_t>(source.width) + x) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += share * pixel[c];
        }
      }
      // Rounds to the nearest value; the clamp keeps the result within a byte before the cast.
      for (double value : sum) *out++ = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
  return target;
}

// The template's one picture: a static control showing a bitmap.
HWND FindPicture(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    // The static control's type is a number in the low style bits, not a flag, so it is masked and
    // compared whole. The class is checked first because those bits mean other things in other
    // controls.
    if (lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_BITMAP) return child;
  }
  return nullptr;
}

// A static control does not free a bitmap it was given: the picture frees its
// logo when it is destroyed.
LRESULT CALLBACK PictureProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before the properties go, because the call at the end still needs it after WM_NCDESTROY
  // has removed them.
  const auto original = reinterpret_cast<WNDPROC>(GetPropW(window, PROCEDURE_PROPERTY));
  // The last message a window gets: the former procedure is put back, and the logo is deleted
  // along with its property.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    RemovePropW(window, PROCEDURE_PROPERTY);
    DeleteObject(static_cast<HBITMAP>(RemovePropW(window, LOGO_PROPERTY)));
  }
  return CallWindowProcW(original, window, message, wParam, lParam);
}

// On true the control's destruction will free the logo; on false the caller still owns it. Both
// properties are set before the procedure is swapped, since PictureProcedure forwards each message
// through the stored one and would have nothing to call without it.
bool FreeWithControl(HWND picture, HBITMAP logo) {
  // A picture that holds a logo already frees the new one in its place.
  if (GetPropW(picture, PROCEDURE_PROPERTY) != nullptr) return SetPropW(picture, LOGO_PROPERTY, logo) != FALSE;
  const LONG_PTR original = GetWindowLongPtrW(picture, GWLP_WNDPROC);
  if (original == 0 || !SetPropW(picture, LOGO_PROPERTY, logo)) return false;
  if (!SetPropW(picture, PROCEDURE_PROPERTY, reinterpret_cast<HANDLE>(original))) {
    RemovePropW(picture, LOGO_PROPERTY);
    return false;
  }
  SetWindowLongPtrW(picture, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PictureProcedure));
  return true;
}

}  // namespace

// MulDiv rounds to the nearest: 120 DPI gives 125, 144 gives 150, and 110 gives 114.58, so 115.
// The usual scalings thus hit a drawing exactly.
int LogoSideForDpi(int dpi) { return MulDiv(LOGO_SIDE, dpi, 96); }

HBITMAP LoadLogo(HINSTANCE module, int side) {
  if (side <= 0) return nullptr;
  const Drawing& drawing = DrawingFor(side);
  auto* loaded = static_cast<HBITMAP>(
      LoadImageW(module, MAKEINTRESOURCEW(drawing.id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  // Covers two cases: a failed load returns null, and a drawing of the exact side goes out
  // untouched.
  if (loaded == nullptr || drawing.side == side) return loaded;
  Pixels source;
  const bool read = ReadPixels(loaded, source);
  // The loaded drawing is no longer needed once its pixels are copied, and is deleted whether or
  // not the reading worked.
  DeleteObject(loaded);
  return read ? MakeBitmap(ScaleByArea(source, side, side)) : nullptr;
}

void ShowLogo(HWND dialog, int side) {
  if (side == LOGO_SIDE) return;
  HWND picture = FindPicture(dialog);
  if (picture == nullptr) return;
  HBITMAP logo = LoadLogo(GetModuleHandleW(nullptr), side);
  if (logo == nullptr) return;
  // Ownership is settled before the control gets the bitmap, so a failure here can still delete
  // the logo while the old picture stays in place.
  if (!FreeWithControl(picture, logo)) {
    DeleteObject(logo);
    return;
  }
  const auto previous = reinterpret_cast<HBITMAP>(
      SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo)));
  // Bitmap 138, which the control loaded from the template, or a logo given
  // before: nothing else uses it.
  if (previous != nullptr && previous != logo) DeleteObject(previous);
}

void ShowLogoForSystemDpi(HWND dialog, const DialogScale& scale) {
  ShowLogo(dialog, ToDialogScale(LogoSideForDpi(SystemDpi()), scale));
}
