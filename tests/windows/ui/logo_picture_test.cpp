// The logo at each display scale, in this process: the drawings the program
// carries shown as they are, other sides scaled from the next larger drawing
// without blurring it, and the dialog's picture control showing the logo and
// freeing it with itself. The dialog cases need a display (run by
// run-dpi-tests).
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/logo_picture.h"
#include "app/system_library.h"
#include "resources/resource_ids.h"

namespace {

// Turns bitmaps into plain pixel arrays, so that what LoadLogo and ShowLogo produce can be
// compared by value. Drawing and Logo each load a bitmap, copy it with Read and delete it, leaving
// their callers no handle to free. The scaling cases compare a logo with its source drawing by
// mean blue and by one row of pixels, as sizes differ. The dialog cases get a new dialog for each
// test and ask its picture control, and GDI itself, which bitmap is shown and whether it still
// exists.
constexpr COLORREF WHITE = RGB(255, 255, 255);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;  // top-down
  COLORREF At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Leaves the bitmap with the caller. Any failure gives a 0 by 0 picture, which the callers' checks
// of width then catch.
Picture Read(HBITMAP bitmap) {
  Picture picture;
  BITMAP shape{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof shape, &shape) == 0) return picture;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shape.bmWidth;
  // A negative height asks for the top row first, as At expects; a positive one would turn every
  // picture upside down.
  info.bmiHeader.biHeight = -shape.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding, so width times height words hold the whole picture.
  std::vector<std::uint32_t> bgrx(static_cast<std::size_t>(shape.bmWidth) * static_cast<std::size_t>(shape.bmHeight));
  HDC memory = CreateCompatibleDC(nullptr);
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(shape.bmHeight), bgrx.data(), &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  if (rows != shape.bmHeight) return picture;
  picture.width = shape.bmWidth;
  picture.height = shape.bmHeight;
  // The word holds red in bits 16 to 23, while a COLORREF holds blue there: 0x000000FF, pure blue,
  // becomes 0x00FF0000.
  for (std::uint32_t p : bgrx) picture.pixels.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  return picture;
}

// The zero sizes, without LR_DEFAULTSIZE, keep the resource's own size, and LR_CREATEDIBSECTION
// keeps its colours from being converted to the display's.
Picture Drawing(int id) {
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  Picture picture = Read(bitmap);
  DeleteObject(bitmap);
  return picture;
}

Picture Logo(int side) {
  HBITMAP bitmap = LoadLogo(GetModuleHandleW(nullptr), side);
  Picture picture = Read(bitmap);
  DeleteObject(bitmap);
  return picture;
}

bool IsBlue(COLORREF c) { return GetBValue(c) > 100 && GetBValue(c) > GetRValue(c) + 80 && GetBValue(c) > GetGValue(c) + 40; }

// Needs at least one pixel: an empty picture gives 0 / 0, a NaN that EXPECT_NEAR does not accept.
double MeanBlue(const Picture& picture) {
  double sum = 0;
  for (COLORREF c : picture.pixels) sum += GetBValue(c);
  return sum / static_cast<double>(picture.pixels.size());
}

TEST(LogoSide, FollowsTheDpiFromOneHundredPixelsAt96) {
  // 110 DPI is the case that shows rounding: 110 * 100 / 96 is 114.58, so 115 and not 114. The
  // others divide evenly.
  const std::pair<int, int> cases[] = {{96, 100},  {120, 125}, {144, 150}, {168, 175}, {192, 200},
                                       {72, 75},   {110, 115}, {240, 250}, {288, 300}};
  for (const auto& [dpi, side] : cases) EXPECT_EQ(LogoSideForDpi(dpi), side) << dpi << " DPI";
}

TEST(LoadLogo, ShowsTheDrawingOfEachSideTheProgramCarriesPixelForPixel) {
  const std::pair<int, int> drawings[] = {
      {100, IDB_LOGO}, {125, IDB_LOGO_125}, {150, IDB_LOGO_150}, {175, IDB_LOGO_175}, {200, IDB_LOGO_200}};
  for (const auto& [side, id] : drawings) {
    SCOPED_TRACE(std::to_string(side) + " pixels");
    const Picture logo = Logo(side);
    const Picture drawing = Drawing(id);
    // Checked before the pixels, since two failed loads would give two empty pictures that compare
    // equal.
    ASSERT_EQ(drawing.width, side);
    ASSERT_EQ(logo.width, side);
    ASSERT_EQ(logo.height, side);
    EXPECT_TRUE(logo.pixels == drawing.pixels);
  }
}

// Sides between and beyond the drawings, each with the drawing it comes from:
// the smallest larger one, or the largest.
struct ScaledCase {
  int side;
  int sourceId;
};

class ScaledLogo : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(ScaledLogo, KeepsTheDrawingSharpAtTheNewSide) {
  const ScaledCase want = GetParam();
  const Picture logo = Logo(want.side);
  ASSERT_EQ(logo.width, want.side);
  ASSERT_EQ(logo.height, want.side);
  const Picture source = Drawing(want.sourceId);
  EXPECT_NEAR(MeanBlue(logo), MeanBlue(source), 2.0) << "the same picture, in blue, green, red order";
  // Relies on the drawing's left column being bluer at the top than at the bottom, so a flipped
  // logo reverses the comparison.
  EXPECT_GT(GetBValue(logo.At(0, 0)), GetBValue(logo.At(0, want.side - 1))) << "the right way up";

  // The row through the middle of the monogram: two white stems where the
  // side puts them, the row's blue around them, and at each of the four edges
  // one blended pixel at most.
  const int row = want.side * 39 / 100;
  // The row's first pixel stands for the background, so it must lie outside the stems; the
  // assertion stops the test if it is not blue.
  const COLORREF background = logo.At(0, row);
  ASSERT_TRUE(IsBlue(background));
  auto similar = [](COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) <= 2 && std::abs(GetGValue(a) - GetGValue(b)) <= 2 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 2;
  };
  std::vector<std::pair<int, int>> stems;  // white runs, first and end
  int blended = 0;
  for (int x = 0; x < want.side; ++x) {
    const COLORREF c = logo.At(x, row);
    // Only exact white belongs to a stem; RGB(254, 254, 254) counts as blended.
    if (c != WHITE) {
      if (!similar(c, background)) ++blended;
      continue;
    }
    // A run's end is one past its last pixel, so an end equal to x means the run continues. White
    // at 14, 15 and 20 gives {14, 16} and {20, 21}.
    if (stems.empty() || stems.back().second != x) stems.push_back({x, x});
    stems.back().second = x + 1;
  }
  EXPECT_LE(blended, 4);
  ASSERT_EQ(stems.size(), 2u);
  // Start and end of each stem as shares of the side: at 250 pixels, 45 to 85 and 143.75 to
  // 183.75.
  const double shares[2][2] = {{0.18, 0.34}, {0.575, 0.735}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(stems[i].first, shares[i][0] * want.side, 1.5) << "stem " << i;
    EXPECT_NEAR(stems[i].second, shares[i][1] * want.side, 1.5) << "stem " << i;
  }
}

// The side becomes the test's name, so each side may appear only once.
INSTANTIATE_TEST_SUITE_P(BetweenAndBeyondTheDrawings, ScaledLogo,
                         ::testing::Values(ScaledCase{75, IDB_LOGO}, ScaledCase{115, IDB_LOGO_125},
                                           ScaledCase{160, IDB_LOGO_175}, ScaledCase{250, IDB_LOGO_200},
                                           ScaledCase{300, IDB_LOGO_200}),
                         [](const ::testing::TestParamInfo<ScaledCase>& param) { return std::to_string(param.param.side); });

TEST(LoadLogo, MakesNothingOfNoSide) {
  EXPECT_EQ(LoadLogo(GetModuleHandleW(nullptr), 0), nullptr);
  EXPECT_EQ(LoadLogo(GetModuleHandleW(nullptr), -5), nullptr);
}

// The program's dialog template, created in this process.
class DialogPicture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadDialogLibraries(); }
  void SetUp() override {
    dialog_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATER_DIALOG), nullptr, Ignore, 0);
    ASSERT_NE(dialog_, nullptr) << "error " << GetLastError() << " (a display is needed)";
    // Finds the control by its static type, not by an ID; if several children matched, the last
    // would be kept.
    for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
      if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) picture_ = child;
    ASSERT_NE(picture_, nullptr);
  }
  // Also runs when SetUp fails, hence the null check.
  void TearDown() override {
    if (dialog_ != nullptr) DestroyWindow(dialog_);
  }

  static INT_PTR CALLBACK Ignore(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

  HBITMAP Shown() const { return reinterpret_cast<HBITMAP>(SendMessageW(picture_, STM_GETIMAGE, IMAGE_BITMAP, 0)); }
  SIZE PictureSize() const {
    RECT client{};
    GetClientRect(picture_, &client);
    return {client.right, client.bottom};
  }

  HWND dialog_ = nullptr;
  HWND picture_ = nullptr;
};

TEST_F(DialogPicture, KeepsBitmap138AtOneHundredPixels) {
  const HBITMAP before = Shown();
  ASSERT_NE(before, nullptr);
  ShowLogo(dialog_, LOGO_SIDE);
  // The same handle, not just an equal picture, shows that the control's bitmap was not replaced.
  EXPECT_EQ(Shown(), before);
  EXPECT_EQ(PictureSize().cx, 100);
  EXPECT_EQ(PictureSize().cy, 100);
}

TEST_F(DialogPicture, TakesTheLogosSideAndFreesItWithTheControl) {
  const RECT before = [this] {
    RECT r{};
    GetWindowRect(picture_, &r);
    return r;
  }();
  ShowLogo(dialog_, 150);
  const HBITMAP first = Shown();
  EXPECT_EQ(Read(first).width, 150);
  EXPECT_EQ(PictureSize().cx, 150);
  EXPECT_EQ(PictureSize().cy, 150);
  RECT after{};
  GetWindowRect(picture_, &after);
  EXPECT_EQ(after.left, before.left) << "the picture keeps its place";
  EXPECT_EQ(after.top, before.top);

  // A second logo takes the first one's place, which is freed at once.
  ShowLogo(dialog_, 200);
  const HBITMAP second = Shown();
  EXPECT_EQ(PictureSize().cx, 200);
  // GetObjectType returns 0 for a handle that no longer names a GDI object.
  EXPECT_EQ(GetObjectType(first), 0u) << "the first logo is freed";
  // Must be a live bitmap here, or the 0 expected after the dialog is destroyed would prove
  // nothing.
  ASSERT_EQ(GetObjectType(second), static_cast<DWORD>(OBJ_BITMAP));

  DestroyWindow(dialog_);
  // Keeps TearDown from destroying the same window again.
  dialog_ = nullptr;
  EXPECT_EQ(GetObjectType(second), 0u) << "the logo is freed with the control";
}

}  // namespace
