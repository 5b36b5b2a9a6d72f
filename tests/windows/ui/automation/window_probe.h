// Reading and driving another process's windows: what a user sees and does,
// through window messages that Windows carries across processes.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Polls condition every 20 ms until it holds or timeoutMs have passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// A visible top-level dialog (#32770) with the given title, or null.
HWND FindDialog(const std::wstring& title);
// A visible message box owned by owner, or null.
HWND FindOwnedBox(HWND owner);
// Every visible message box owned by owner.
std::vector<HWND> OwnedBoxes(HWND owner);
// A visible top-level dialog of the process, or null.
HWND FindProcessDialog(DWORD processId);

std::wstring WindowText(HWND window);
// A rich edit pane's text as the UTF-16 it holds, whatever the ANSI code page
// (a Rich Edit 1.0 pane is an ANSI window: WM_GETTEXT would go through it).
std::wstring PaneText(HWND pane);

// A rich edit pane's selection.
CHARRANGE PaneSelection(HWND pane);

// The character format at one position of a rich edit pane (selects it).
CHARFORMATA FormatAt(HWND pane, LONG position);
void SelectRange(HWND pane, LONG first, LONG last);

struct ProgressState {
  int low;
  int high;
  int position;
};
ProgressState Progress(HWND bar);

// The window that has the keyboard focus in the window's thread.
HWND FocusOf(HWND window);

// A visible popup menu (a shortcut menu open), or null.
HWND FindPopupMenu();

// The clipboard's Unicode text; false when it holds none.
bool ClipboardText(std::wstring& text);
bool EmptyTheClipboard();

// Keys as the keyboard gives them, to the foreground window's thread: each
// key of keys pressed in order and released in reverse (VK_CONTROL, 'C').
bool PressKeys(std::initializer_list<WORD> keys);
// A key posted to a window, down and up, as its thread then reads it.
void PostKey(HWND window, WORD key);

// The window's pixels as the screen shows them.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;  // top-down rows, 3 bytes a pixel
  COLORREF At(int x, int y) const;
};
bool CaptureWindow(HWND window, Picture& picture);
// A rectangle of the screen.
bool CaptureScreen(const RECT& rect, Picture& picture);
bool SaveBmp(const Picture& picture, const std::wstring& path);

// A child's rectangle in the coordinates of the window's top-left corner.
RECT ChildRect(HWND window, HWND child);

std::string Utf8(const std::wstring& text);
