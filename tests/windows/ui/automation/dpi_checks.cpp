#include "dpi_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "check_report.h"
#include "resources/resource_ids.h"
#include "window_probe.h"

namespace {

constexpr int TEMPLATE_DPI = 96;
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr DWORD PAINT_WAIT_MS = 5000;

std::string Text(const RECT& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

// The template's eight controls, in its order.
struct Control {
  const char* name;
  int id;  // 0: the picture, which has no id of its own
  HWND window = nullptr;
  RECT rect{};  // in the dialog's client coordinates
};

std::vector<Control> TemplateControls() {
  return {{"progress bar", IDC_PROGRESS}, {"Update", IDC_UPDATE},     {"picture", 0},
          {"Exit", IDCANCEL},             {"intro pane", IDC_INTRO},  {"upper panel", IDC_UPPER_PANEL},
          {"log pane", IDC_LOG},          {"lower panel", IDC_LOWER_PANEL}};
}

HWND FindPicture(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (lstrcmpiW(name, L"Static") == 0 && (GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP) return child;
  }
  return nullptr;
}

RECT ClientRectOf(HWND dialog, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool Bind(HWND dialog, std::vector<Control>& controls) {
  for (Control& control : controls) {
    control.window = control.id == 0 ? FindPicture(dialog) : GetDlgItem(dialog, control.id);
    if (control.window == nullptr) return false;
    control.rect = ClientRectOf(dialog, control.window);
  }
  return true;
}

const Control& Named(const std::vector<Control>& controls, const char* name) {
  return *std::find_if(controls.begin(), controls.end(), [name](const Control& c) { return std::strcmp(c.name, name) == 0; });
}

// The control rectangles of a run, and its client area.
struct Layout {
  SIZE client{};
  std::vector<std::pair<std::string, RECT>> rects;
};

bool SaveLayout(const Layout& layout, const std::wstring& path) {
  std::FILE* out = _wfopen(path.c_str(), L"w");
  if (out == nullptr) return false;
  std::fprintf(out, "client %ld %ld\n", layout.client.cx, layout.client.cy);
  for (const auto& [name, r] : layout.rects) std::fprintf(out, "%s|%ld %ld %ld %ld\n", name.c_str(), r.left, r.top, r.right, r.bottom);
  return std::fclose(out) == 0;
}

bool LoadLayout(const std::wstring& path, Layout& layout) {
  std::FILE* in = _wfopen(path.c_str(), L"r");
  if (in == nullptr) return false;
  char line[128];
  bool good = std::fgets(line, sizeof line, in) != nullptr &&
              std::sscanf(line, "client %ld %ld", &layout.client.cx, &layout.client.cy) == 2;
  while (good && std::fgets(line, sizeof line, in) != nullptr) {
    char* bar = std::strchr(line, '|');
    RECT r{};
    if (bar == nullptr || std::sscanf(bar + 1, "%ld %ld %ld %ld", &r.left, &r.top, &r.right, &r.bottom) != 4) good = false;
    else layout.rects.push_back({std::string(line, bar), r});
  }
  std::fclose(in);
  return good && layout.client.cx > 0 && layout.client.cy > 0;
}

// Memory in the dialog's process, for a rich edit request that writes a
// record: Windows does not carry such records across processes.
class RemoteRecord {
 public:
  explicit RemoteRecord(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, processId);
    if (process_ != nullptr) address_ = VirtualAllocEx(process_, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteRecord() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteRecord(const RemoteRecord&) = delete;
  RemoteRecord& operator=(const RemoteRecord&) = delete;

  bool Read(void* data, std::size_t size) const {
    return address_ != nullptr && ReadProcessMemory(process_, address_, data, size, nullptr);
  }
  WPARAM Address() const { return reinterpret_cast<WPARAM>(address_); }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

// Where a rich edit pane draws a character, in its client coordinates (the
// Rich Edit 1.0 form of the request: a record to fill and the position).
bool CharacterPosition(HWND pane, LONG position, POINTL& point) {
  RemoteRecord record(pane);
  SendMessageA(pane, EM_POSFROMCHAR, record.Address(), position);
  return record.Read(&point, sizeof point);
}

// The program file's resources, loaded as data.
class ProgramResources {
 public:
  explicit ProgramResources(const std::wstring& program)
      : module_(LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ProgramResources() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ProgramResources(const ProgramResources&) = delete;
  ProgramResources& operator=(const ProgramResources&) = delete;

  HMODULE Module() const { return module_; }
  std::vector<std::uint8_t> Data(LPCWSTR type, int id) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
    return std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// A bitmap's pixels, top-down.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> at;
  COLORREF At(int x, int y) const { return at[static_cast<std::size_t>(y * width + x)]; }
};

Pixels ReadBitmap(HBITMAP bitmap) {
  Pixels pixels;
  BITMAP shape{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof shape, &shape) == 0) return pixels;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, shape.bmWidth, -shape.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint32_t> bgrx(static_cast<std::size_t>(shape.bmWidth) * static_cast<std::size_t>(shape.bmHeight));
  HDC memory = CreateCompatibleDC(nullptr);
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(shape.bmHeight), bgrx.data(), &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  if (rows != shape.bmHeight) return pixels;
  pixels.width = shape.bmWidth;
  pixels.height = shape.bmHeight;
  for (std::uint32_t p : bgrx) pixels.at.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
  return pixels;
}

int DrawingFor(int side) {
  switch (side) {
    case 100: return IDB_LOGO;
    case 125: return IDB_LOGO_125;
    case 150: return IDB_LOGO_150;
    case 175: return IDB_LOGO_175;
    case 200: return IDB_LOGO_200;
    default: return 0;
  }
}

bool Near(COLORREF a, COLORREF b, int slack) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= slack && std::abs(GetGValue(a) - GetGValue(b)) <= slack &&
         std::abs(GetBValue(a) - GetBValue(b)) <= slack;
}

void CheckPainted(HWND dialog, const Control& intro) {
  // The panes draw their text a moment after the dialog shows: the checks of
  // pixels, and the screenshot after them, wait for the instructions' black.
  const RECT window = ChildRect(dialog, intro.window);
  const bool painted = WaitUntil([&] {
    Picture picture;
    if (!CaptureWindow(dialog, picture)) return false;
    for (LONG y = window.top; y < window.bottom; ++y)
      for (LONG x = window.left; x < window.right; ++x)
        if (picture.At(x, y) == RGB(0, 0, 0)) return true;
    return false;
  }, PAINT_WAIT_MS);
  Check(painted, "the dialog has painted its instructions");
}

// Where the template lays one control on another: the panes on their panels.
constexpr std::pair<const char*, const char*> PANES_ON_PANELS[] = {{"intro pane", "upper panel"},
                                                                   {"log pane", "lower panel"}};

bool LaidOnEachOther(const Control& a, const Control& b) {
  for (const auto& [pane, panel] : PANES_ON_PANELS) {
    if ((std::strcmp(a.name, pane) == 0 && std::strcmp(b.name, panel) == 0) ||
        (std::strcmp(a.name, panel) == 0 && std::strcmp(b.name, pane) == 0))
      return true;
  }
  return false;
}

void CheckInsideAndApart(const std::vector<Control>& controls, SIZE client) {
  std::string outside;
  for (const Control& c : controls)
    if (c.rect.left < 0 || c.rect.top < 0 || c.rect.right > client.cx || c.rect.bottom > client.cy)
      outside += std::string(" ") + c.name + " " + Text(c.rect);
  Check(outside.empty(), "every control lies inside the client area of " + std::to_string(client.cx) + " x " +
                              std::to_string(client.cy) + outside);

  std::string overlaps;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    for (std::size_t j = i + 1; j < controls.size(); ++j) {
      RECT common;
      if (IntersectRect(&common, &controls[i].rect, &controls[j].rect) && !LaidOnEachOther(controls[i], controls[j]))
        overlaps += std::string(" ") + controls[i].name + " and " + controls[j].name;
    }
  }
  Check(overlaps.empty(), "no two controls overlap but the panes on their panels" + overlaps);
  for (const auto& [pane, panel] : PANES_ON_PANELS) {
    RECT common;
    const RECT& inner = Named(controls, pane).rect;
    Check(IntersectRect(&common, &inner, &Named(controls, panel).rect) && EqualRect(&common, &inner),
           std::string("the ") + pane + " lies within the " + panel);
  }
}

// The layout of this run in the proportions of the 96 DPI run: each control's
// edges where the client area's growth puts them, within the rounding to whole
// pixels (half a pixel here, half a pixel of the 96 DPI edge and of its client
// area, both grown). The picture's size is its bitmap's, checked on its own;
// its place is compared.
void CheckProportions(const std::vector<Control>& controls, SIZE client, const Layout& reference) {
  const double sx = static_cast<double>(client.cx) / reference.client.cx;
  const double sy = static_cast<double>(client.cy) / reference.client.cy;
  // The edge nearest its limit, or beyond it the most.
  double worst = 0;
  double allowed = 0;
  bool any = false;
  std::string where = "none";
  std::size_t compared = 0;
  for (const Control& c : controls) {
    const auto found = std::find_if(reference.rects.begin(), reference.rects.end(),
                                    [&](const auto& entry) { return entry.first == c.name; });
    if (found == reference.rects.end()) continue;
    ++compared;
    const RECT& r = found->second;
    const bool picture = c.id == 0;
    const struct {
      double difference;
      double slack;
    } edges[] = {{c.rect.left - r.left * sx, 0.5 + sx},
                 {c.rect.top - r.top * sy, 0.5 + sy},
                 {picture ? 0 : c.rect.right - r.right * sx, 0.5 + sx},
                 {picture ? 0 : c.rect.bottom - r.bottom * sy, 0.5 + sy}};
    for (const auto& edge : edges) {
      if (!any || std::abs(edge.difference) - edge.slack > worst - allowed) {
        any = true;
        worst = std::abs(edge.difference);
        allowed = edge.slack;
        where = c.name;
      }
    }
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "the controls keep the proportions of the 96 DPI layout (client area x %.3f, x %.3f; nearest its "
                "limit: the %s, %.1f px off of %.1f allowed)",
                sx, sy, where.c_str(), worst, allowed);
  Check(compared == controls.size() && worst <= allowed, text);
}

// The dialog's horizontal base unit, from its client width: the template is
// 373 dialog units wide, 4 to a base unit.
int BaseUnit(SIZE client) { return static_cast<int>(client.cx * 4.0 / 373.0 + 0.5); }

void CheckPicture(HWND dialog, const Control& picture, int dpi, SIZE client, const Layout* reference,
                  const ProgramResources& resources) {
  // The DPI's side, set to the dialog's growth where that is less or more
  // than the DPI's (at 120 DPI the dialog grows 7 / 6 times, the DPI 5 / 4).
  const int dpiSide = MulDiv(100, dpi, TEMPLATE_DPI);
  const int side = reference == nullptr ? dpiSide
                                        : MulDiv(dpiSide, BaseUnit(client) * TEMPLATE_DPI, BaseUnit(reference->client) * dpi);
  const LONG width = picture.rect.right - picture.rect.left;
  const LONG height = picture.rect.bottom - picture.rect.top;
  Check(width == side && height == side, "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                                              " pixels: 100 at 96 DPI makes " + std::to_string(dpiSide) +
                                              " at this DPI, " + std::to_string(side) + " in the dialog's growth");
  if (reference != nullptr) {
    const double growth = static_cast<double>(client.cx) / reference->client.cx;
    const double share = 100.0 * growth;
    const double heightShare = 100.0 * client.cy / reference->client.cy;
    char text[200];
    std::snprintf(text, sizeof text, "the picture keeps its share of the client width: %ld against %.1f px (of the height: %.1f px, as the font's line height rounds)",
                  width, share, heightShare);
    Check(std::abs(width - share) <= 0.5 + growth, text);
  }

  Picture screen;
  if (!Check(CaptureWindow(dialog, screen), "the dialog is read from the screen")) return;
  const RECT at = ChildRect(dialog, picture.window);
  // Sides the program carries a drawing of show it as it is; others are
  // scaled from a larger drawing, which blends each edge into one pixel.
  const int id = DrawingFor(side);
  if (id != 0) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(resources.Module(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    const Pixels drawing = ReadBitmap(bitmap);
    DeleteObject(bitmap);
    int differ = 0;
    for (int y = 0; y < side && drawing.width == side; ++y)
      for (int x = 0; x < side; ++x)
        if (screen.At(at.left + x, at.top + y) != drawing.At(x, y)) ++differ;
    Check(drawing.width == side && differ == 0, "the picture shows the program's " + std::to_string(side) +
                                                     "-pixel drawing pixel for pixel (" + std::to_string(differ) +
                                                     " of " + std::to_string(side * side) + " differ)");
  }

  // The row through the middle of the monogram, as the screen shows it: white
  // stems on the row's blue, and no blended pixel at their edges.
  const int row = side * 39 / 100;
  const COLORREF background = screen.At(at.left, at.top + row);
  int whites = 0;
  int blended = 0;
  for (int x = 0; x < side; ++x) {
    const COLORREF c = screen.At(at.left + x, at.top + row);
    if (c == WHITE) ++whites;
    else if (c != background) ++blended;
  }
  const int edges = id != 0 ? 0 : 4;
  Check(whites > side / 5 && blended <= edges, "the monogram's edges are sharp on screen: " + std::to_string(whites) +
                                                    " white and " + std::to_string(blended) + " blended pixels in row " +
                                                    std::to_string(row));
}

void CheckCaptions(const std::vector<Control>& controls, int dpi) {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(8, dpi, 72);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  lstrcpyW(font.lfFaceName, L"Tahoma");
  HFONT tahoma = CreateFontIndirectW(&font);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, tahoma);
  const struct {
    const char* name;
    const wchar_t* caption;
  } buttons[] = {{"Update", L"Обновить модем"}, {"Exit", L"Выход"}};
  // A push button draws its caption inside its 3D edge and its focus
  // rectangle's margin.
  const int marginX = 4 * GetSystemMetrics(SM_CXEDGE);
  const int marginY = 4 * GetSystemMetrics(SM_CYEDGE);
  for (const auto& button : buttons) {
    const Control& control = Named(controls, button.name);
    const std::wstring shown = WindowText(control.window);
    Check(shown == button.caption, std::string("the ") + button.name + " button reads \"" + Utf8(shown) + "\"");
    SIZE extent{};
    GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
    RECT inside{};
    GetClientRect(control.window, &inside);
    Check(extent.cx + marginX <= inside.right && extent.cy + marginY <= inside.bottom,
           "\"" + Utf8(shown) + "\" in 8-point Tahoma (" + std::to_string(extent.cx) + " x " + std::to_string(extent.cy) +
               ") fits its button of " + std::to_string(inside.right) + " x " + std::to_string(inside.bottom));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(tahoma);
}

// The instructions keep their six lines, the pane shows its start, and the
// last line ends above the pane's bottom.
void CheckIntroUnclipped(const Control& intro) {
  const HWND pane = intro.window;
  const auto lines = static_cast<LONG>(SendMessageA(pane, EM_GETLINECOUNT, 0, 0));
  Check(lines == 6, "the instructions keep their six lines (" + std::to_string(lines) + ")");
  Check(SendMessageA(pane, EM_GETFIRSTVISIBLELINE, 0, 0) == 0, "the intro pane shows its first line");
  const auto last = static_cast<LONG>(SendMessageA(pane, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0));
  const auto before = static_cast<LONG>(SendMessageA(pane, EM_LINEINDEX, static_cast<WPARAM>(lines - 2), 0));
  POINTL lastAt{};
  POINTL beforeAt{};
  RECT client{};
  GetClientRect(pane, &client);
  const bool read = CharacterPosition(pane, last, lastAt) && CharacterPosition(pane, before, beforeAt);
  const LONG bottom = lastAt.y + (lastAt.y - beforeAt.y);
  Check(read && lastAt.y > beforeAt.y && bottom <= client.bottom,
         "the last line of the instructions ends at " + std::to_string(bottom) + " in a pane " +
             std::to_string(client.bottom) + " high");
}

// The image of the group that Windows picks for side pixels on this display,
// composited on white as DrawIcon paints it there: the deepest colour of that
// size (a bitmap of 24 or 32 bits; 32 bits carry their own transparency).
bool IconImageOnWhite(const ProgramResources& resources, int side, Pixels& out) {
  const std::vector<std::uint8_t> group = resources.Data(RT_GROUP_ICON, IDI_UPDATER);
  if (group.size() < 6) return false;
  const WORD count = static_cast<WORD>(group[4] | (group[5] << 8));
  int bestId = 0;
  int bestBits = 0;
  for (WORD i = 0; i < count && 6u + 14u * (i + 1u) <= group.size(); ++i) {
    const std::uint8_t* entry = &group[6 + 14 * static_cast<std::size_t>(i)];
    const int width = entry[0] == 0 ? 256 : entry[0];
    const int bits = entry[6] | (entry[7] << 8);
    if (width == side && bits > bestBits) {
      bestBits = bits;
      bestId = entry[12] | (entry[13] << 8);
    }
  }
  if (bestBits != 24 && bestBits != 32) return false;
  const std::vector<std::uint8_t> image = resources.Data(RT_ICON, bestId);
  BITMAPINFOHEADER header{};
  if (image.size() < sizeof header) return false;
  std::memcpy(&header, image.data(), sizeof header);
  const auto n = static_cast<std::size_t>(side);
  const std::size_t bytes = static_cast<std::size_t>(bestBits / 8);
  const std::size_t stride = (n * bytes + 3) & ~std::size_t{3};
  const std::size_t maskStride = ((n + 31) / 32) * 4;
  const std::size_t colours = header.biSize;
  if (header.biWidth != side || image.size() < colours + stride * n + maskStride * n) return false;
  out.width = out.height = side;
  out.at.assign(n * n, WHITE);
  for (std::size_t y = 0; y < n; ++y) {
    const std::uint8_t* row = &image[colours + stride * (n - 1 - y)];
    const std::uint8_t* mask = &image[colours + stride * n + maskStride * (n - 1 - y)];
    for (std::size_t x = 0; x < n; ++x) {
      const std::uint8_t* p = row + bytes * x;
      const int alpha = bestBits == 32 ? p[3] : ((mask[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255;
      auto blend = [alpha](int c) { return static_cast<BYTE>((c * alpha + 255 * (255 - alpha) + 127) / 255); };
      out.at[y * n + x] = RGB(blend(p[2]), blend(p[1]), blend(p[0]));
    }
  }
  return true;
}

// The dialog paints its minimised window with DrawIcon of the icon it loads
// from group 128 at the system's icon size; here the same load and the same
// drawing, on white.
void CheckMinimisedIcon(const ProgramResources& resources, int dpi) {
  const int side = GetSystemMetrics(SM_CXICON);
  Check(side == MulDiv(32, dpi, TEMPLATE_DPI) && GetSystemMetrics(SM_CYICON) == side,
         "the system's icon size is " + std::to_string(side) + " pixels");
  Pixels expected;
  if (!Check(IconImageOnWhite(resources, side, expected), "icon 128 holds an image of " + std::to_string(side) + " pixels"))
    return;
  HICON icon = LoadIconW(resources.Module(), MAKEINTRESOURCEW(IDI_UPDATER));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, side, -side, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  RECT all{0, 0, side, side};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const bool drawn = icon != nullptr && DrawIcon(dc, 0, 0, icon);
  GdiFlush();
  SelectObject(dc, old);
  DeleteDC(dc);
  const Pixels painted = ReadBitmap(target);
  DeleteObject(target);
  int differ = 0;
  for (std::size_t i = 0; i < expected.at.size() && i < painted.at.size(); ++i)
    if (!Near(painted.at[i], expected.at[i], 2)) ++differ;
  Check(drawn && painted.width == side && differ == 0,
         "the minimised window's icon is icon 128's " + std::to_string(side) + "-pixel image, not another size scaled (" +
             std::to_string(differ) + " of " + std::to_string(side * side) + " pixels differ)");
}

// Wine gives every process the system's DPI, whatever its manifest says, so
// this program reads the DPI the dialog runs at.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

}  // namespace

void CheckDpiLayout(HWND dialog, const std::wstring& program, const std::wstring& layoutFile) {
  const int dpi = ScreenDpi();
  std::printf("== checks at %d DPI\n", dpi);
  std::vector<Control> controls = TemplateControls();
  if (!Check(Bind(dialog, controls), "the template's eight controls are found")) return;
  RECT clientRect{};
  GetClientRect(dialog, &clientRect);
  const SIZE client{clientRect.right, clientRect.bottom};
  CheckPainted(dialog, Named(controls, "intro pane"));
  CheckInsideAndApart(controls, client);

  Layout layout{client, {}};
  for (const Control& c : controls) layout.rects.push_back({c.name, c.rect});
  Layout reference;
  const Layout* compared = nullptr;
  if (dpi == TEMPLATE_DPI) {
    Check(SaveLayout(layout, layoutFile), "the 96 DPI layout is saved for the other DPIs: " + Utf8(layoutFile));
  } else if (Check(LoadLayout(layoutFile, reference), "the 96 DPI layout is read: " + Utf8(layoutFile))) {
    CheckProportions(controls, client, reference);
    compared = &reference;
  }

  const ProgramResources resources(program);
  if (!Check(resources.Module() != nullptr, "the program's resources are read: " + Utf8(program))) return;
  CheckPicture(dialog, Named(controls, "picture"), dpi, client, compared, resources);
  CheckCaptions(controls, dpi);
  CheckIntroUnclipped(Named(controls, "intro pane"));
  CheckMinimisedIcon(resources, dpi);
  return;
}
