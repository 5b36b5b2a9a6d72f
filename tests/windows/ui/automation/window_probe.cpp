/*
 * Gives UI tests a way to find, read and drive windows that belong to another process. The finders
 * pass a predicate to one shared top-level enumeration, while the readers send messages to a
 * control. Where a message needs a record behind a pointer, the record is written into memory
 * allocated in the target process, the message is sent with that address, and the answer is copied
 * back. Screen capture turns GDI pixels into tightly packed rows, which the pixel lookup and the
 * BMP writer both rely on.
 */
#include "window_probe.h"

#include <cstdio>
#include <iterator>

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // Tested before the deadline, so the condition runs at least once even with a timeout of 0.
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}

namespace {

// Carries the predicate into the enumeration callback and the result out. It lives on
// FindTopLevel's stack, which is enough because EnumWindows returns only after its last callback.
struct Search {
  std::function<bool(HWND)> match;
  HWND found = nullptr;
};

BOOL CALLBACK SearchWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (!search->match(window)) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindTopLevel(const std::function<bool(HWND)>& match) {
  Search search{match};
  // The return value is no use here: EnumWindows also returns FALSE when the callback stops it at
  // a match, so found alone tells the outcome.
  EnumWindows(SearchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsDialogClass(HWND window) {
  // Longer class names are cut to 15 characters and so cannot equal the six-character name below;
  // if the call fails, the buffer stays empty and does not match either.
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return std::wstring(name) == L"#32770";
}

}  // namespace

HWND FindDialog(const std::wstring& title) {
  HWND window = FindWindowW(L"#32770", title.c_str());
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND FindOwnedBox(HWND owner) {
  return FindTopLevel([owner](HWND window) {
    return IsWindowVisible(window) && IsDialogClass(window) && GetWindow(window, GW_OWNER) == owner;
  });
}

std::vector<HWND> OwnedBoxes(HWND owner) {
  std::vector<HWND> boxes;
  FindTopLevel([owner, &boxes](HWND window) {
    if (IsWindowVisible(window) && IsDialogClass(window) && GetWindow(window, GW_OWNER) == owner) boxes.push_back(window);
    // Refusing every window keeps the enumeration going to the end; the matches are gathered
    // through the captured vector instead.
    return false;
  });
  return boxes;
}

HWND FindProcessDialog(DWORD processId) {
  return FindTopLevel([processId](HWND window) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    return owner == processId && IsWindowVisible(window) && IsDialogClass(window);
  });
}

std::wstring WindowText(HWND window) {
  wchar_t text[4096] = {};
  // For another process's window this yields the caption the system keeps, not the contents of an
  // edit control; PaneText is the way to read a pane.
  GetWindowTextW(window, text, 4096);
  return text;
}

void SelectRange(HWND pane, LONG first, LONG last) {
  // EM_SETSEL takes both ends by value, so it needs no record in the pane's process.
  SendMessageA(pane, EM_SETSEL, static_cast<WPARAM>(first), last);
}

namespace {

// Memory in the pane's process: Windows does not carry the rich edit records
// (EM_GETCHARFORMAT's, EM_GETTEXTEX's) across processes, so the pane writes
// them where it can and they are read back from there.
class RemoteRecord {
 public:
  // A failure to open the process or allocate leaves address_ null. Write and Read then return
  // false, so callers send their message only after a successful Write.
  RemoteRecord(HWND window, std::size_t size) : size_(size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_ != nullptr) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteRecord() {
    // The memory goes first, since freeing it needs the process handle. MEM_RELEASE requires a
    // size of 0 and frees the whole allocation.
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  // A copy would free the same remote memory and close the same handle twice.
  RemoteRecord(const RemoteRecord&) = delete;
  RemoteRecord& operator=(const RemoteRecord&) = delete;

  bool Write(const void* data, std::size_t size, std::size_t offset = 0) const {
    return address_ != nullptr && offset + size <= size_ &&
           WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, nullptr);
  }
  bool Read(void* data, std::size_t size, std::size_t offset = 0) const {
    return address_ != nullptr && offset + size <= size_ &&
           ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, nullptr);
  }
  // Valid only inside the pane's process: pass it in a message, never dereference it here.
  LPARAM Address(std::size_t offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(address_) + offset); }

 private:
  std::size_t size_;
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

constexpr UINT CP_UTF16 = 1200;

// GETTEXTEX as the pane's process lays it out, 32- or 64-bit: the sizes and
// the code page, then two null pointers, which read as zero either way.
struct RemoteGetTextEx {
  DWORD cb;
  DWORD flags;
  UINT codepage;
  // Five DWORDs cover both layouts. In 64-bit, 4 bytes of padding and two 8-byte pointers make 20;
  // in 32-bit, the two pointers take the first 8 and the rest is ignored.
  DWORD zeros[5];
};

}  // namespace

std::wstring PaneText(HWND pane) {
  RemoteRecord measure(pane, sizeof(GETTEXTLENGTHEX));
  const GETTEXTLENGTHEX how{GTL_NUMCHARS | GTL_PRECISE, CP_UTF16};
  if (!measure.Write(&how, sizeof how)) return std::wstring();
  const LRESULT length = SendMessageW(pane, EM_GETTEXTLENGTHEX, static_cast<WPARAM>(measure.Address()), 0);
  if (length <= 0) return std::wstring();
  // Room for the terminator, which the size given to EM_GETTEXTEX must include: 5 characters need
  // 12 bytes.
  const std::size_t bytes = (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t);
  // One block holds the request and, right behind it, the text. For 5 characters it is 32 + 12 =
  // 44 bytes, with the text at offset 32.
  RemoteRecord remote(pane, sizeof(RemoteGetTextEx) + bytes);
  const RemoteGetTextEx request{static_cast<DWORD>(bytes), GT_DEFAULT, CP_UTF16, {}};
  if (!remote.Write(&request, sizeof request)) return std::wstring();
  const LRESULT copied = SendMessageW(pane, EM_GETTEXTEX, static_cast<WPARAM>(remote.Address()),
                                      remote.Address(sizeof request));
  // The count copied leaves out the terminator, and sizes the result in place of the length
  // measured earlier, as the pane may have changed between the two messages.
  std::wstring text(static_cast<std::size_t>(copied > 0 ? copied : 0), L'\0');
  if (!text.empty() && !remote.Read(text.data(), text.size() * sizeof(wchar_t), sizeof request)) return std::wstring();
  return text;
}

CHARFORMATA FormatAt(HWND pane, LONG position) {
  SelectRange(pane, position, position + 1);
  CHARFORMATA format{};
  // The control reads cbSize to learn which structure it was given, so it must be set before the
  // record is written across.
  format.cbSize = sizeof format;
  RemoteRecord remote(pane, sizeof format);
  if (remote.Write(&format, sizeof format)) {
    SendMessageA(pane, EM_GETCHARFORMAT, SCF_SELECTION, remote.Address());
    remote.Read(&format, sizeof format);
  }
  return format;
}

CHARRANGE PaneSelection(HWND pane) {
  // Stays {-1, -1} if the remote record cannot be set up, which no real selection looks like.
  CHARRANGE range{-1, -1};
  RemoteRecord remote(pane, sizeof range);
  if (remote.Write(&range, sizeof range)) {
    SendMessageA(pane, EM_EXGETSEL, 0, remote.Address());
    remote.Read(&range, sizeof range);
  }
  return range;
}

ProgressState Progress(HWND bar) {
  ProgressState state;
  // TRUE asks for the low limit, FALSE for the high one. Both come back as the message's result,
  // so the range pointer can stay null.
  state.low = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0));
  state.high = static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  state.position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  return state;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // GetFocus would see only the calling thread's own queue. Null can mean either that this call
  // failed or that no window of the thread has the focus.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

COLORREF Picture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  // Rows are packed without padding: in a picture 4 wide, pixel (1, 2) starts at (2 * 4 + 1) * 3 =
  // 27, with blue at 27, green at 28 and red at 29.
  const std::size_t offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) * 3;
  return RGB(bgr[offset + 2], bgr[offset + 1], bgr[offset]);
}

bool CaptureWindow(HWND window, Picture& picture) {
  RECT rect;
  // Copies the screen area the window occupies, so anything lying over the window is in the
  // picture too.
  return GetWindowRect(window, &rect) && CaptureScreen(rect, picture);
}

bool CaptureScreen(const RECT& rect, Picture& picture) {
  picture.width = rect.right - rect.left;
  picture.height = rect.bottom - rect.top;
  if (picture.width <= 0 || picture.height <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  // A negative height makes the bitmap top-down, so its row y is the picture's row y.
  info.bmiHeader.biHeight = -picture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool captured = false;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    captured = BitBlt(memory, 0, 0, picture.width, picture.height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    // GDI may batch drawing calls; the blit must be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, stored as 16. The
    // copy below drops the padding.
    const std::size_t stride = (static_cast<std::size_t>(picture.width) * 3 + 3) & ~std::size_t{3};
    picture.bgr.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3, 0);
    for (int y = 0; y < picture.height; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(bits) + stride * static_cast<std::size_t>(y);
      std::copy(row, row + picture.width * 3,
                picture.bgr.begin() + static_cast<std::ptrdiff_t>(y) * picture.width * 3);
    }
    // A bitmap cannot be deleted properly while it is selected into a device context.
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return captured;
}

bool SaveBmp(const Picture& picture, const std::wstring& path) {
  const std::size_t stride = (static_cast<std::size_t>(picture.width) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageSize = stride * static_cast<std::size_t>(picture.height);
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + imageSize);
  info.biSize = sizeof info;
  info.biWidth = picture.width;
  info.biHeight = picture.height;  // bottom-up
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = static_cast<DWORD>(imageSize);
  std::FILE* out = _wfopen(path.c_str(), L"wb");
  if (out == nullptr) return false;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&info, sizeof info, 1, out);
  // Sized to the padded row and zeroed once; each pass overwrites only the pixel bytes, so the
  // padding stays zero.
  std::vector<std::uint8_t> row(stride, 0);
  // A positive biHeight means the last row comes first in the file, while the picture's rows run
  // from the top.
  for (int y = picture.height - 1; y >= 0; --y) {
    const auto first = picture.bgr.begin() + static_cast<std::ptrdiff_t>(y) * picture.width * 3;
    std::copy(first, first + picture.width * 3, row.begin());
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0;
}

RECT ChildRect(HWND window, HWND child) {
  RECT outer{};
  RECT inner{};
  GetWindowRect(window, &outer);
  GetWindowRect(child, &inner);
  // Measured from the window's outer corner, frame included, so the result matches the pixel
  // coordinates of a CaptureWindow picture. A child at (130, 90) in a window at (100, 50) gives
  // (30, 40).
  OffsetRect(&inner, -outer.left, -outer.top);
  return inner;
}

std::string Utf8(const std::wstring& text) {
  // The first call only measures. With the length passed explicitly no terminator is counted, and
  // empty text gives 0 and so an empty string.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), needed, nullptr, nullptr);
  return out;
}


HWND FindPopupMenu() {
  return FindTopLevel([](HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return IsWindowVisible(window) && std::wstring(name) == L"#32768";
  });
}

bool ClipboardText(std::wstring& text) {
  text.clear();
  if (!OpenClipboard(nullptr)) return false;
  bool found = false;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Copied while locked and before the clipboard closes: the handle belongs to the clipboard
      // and is not freed here.
      text = chars;
      // Kept apart from the text, so an empty string on the clipboard still counts as found.
      found = true;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return found;
}

bool EmptyTheClipboard() {
  if (!OpenClipboard(nullptr)) return false;
  const bool emptied = EmptyClipboard() != FALSE;
  CloseClipboard();
  return emptied;
}

bool PressKeys(std::initializer_list<WORD> keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    inputs.push_back(down);
  }
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *key;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  // One call for the whole batch keeps other input from slipping in between the keys. VK_CONTROL
  // and 'C' make four events: Ctrl down, C down, C up, Ctrl up.
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

void PostKey(HWND window, WORD key) {
  const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  // A repeat count of 1 in the low word and the scan code from bit 16: scan code 0x1C gives
  // 0x001C0001.
  const auto down = static_cast<LPARAM>(1 | (scan << 16));
  PostMessageW(window, WM_KEYDOWN, key, down);
  // Bits 30 and 31 mark a key that was down and is now released. Posted messages do not change the
  // keyboard state, so a modifier posted this way does not count as held; PressKeys serves for
  // combinations.
  PostMessageW(window, WM_KEYUP, key, down | static_cast<LPARAM>(0xC0000000u));
}
