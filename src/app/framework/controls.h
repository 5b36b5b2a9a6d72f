// Small wrappers over the dialog's controls, one window message per method.
// They do not own their windows: the dialog template creates them, and the
// dialog binds them in its DoDataExchange.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include <string>

class Control {
 public:
  void Attach(HWND window) { m_hWnd = window; }
  HWND Handle() const { return m_hWnd; }

  BOOL EnableWindow(BOOL enable) const { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  // FALSE: changes are not painted until it is TRUE again.
  void SetRedraw(BOOL redraw) const { Send(WM_SETREDRAW, static_cast<WPARAM>(redraw), 0); }
  // To be painted when the window's thread has nothing else to do.
  void Invalidate() const { InvalidateRect(m_hWnd, nullptr, FALSE); }

 protected:
  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageW(m_hWnd, message, wParam, lParam);
  }

  HWND m_hWnd = nullptr;
};

class Button : public Control {};

class ProgressBar : public Control {
 public:
  void SetRange32(int low, int high) const { Send(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
  void SetStep(int step) const { Send(PBM_SETSTEP, static_cast<WPARAM>(step), 0); }
  void SetPos(int position) const { Send(PBM_SETPOS, static_cast<WPARAM>(position), 0); }
  void StepIt() const { Send(PBM_STEPIT, 0, 0); }
  int GetPos() const { return static_cast<int>(Send(PBM_GETPOS, 0, 0)); }
  int GetRangeHigh() const { return static_cast<int>(Send(PBM_GETRANGE, FALSE, 0)); }
};

// A Rich Edit 1.0 control. Its window is an ANSI window even in a Unicode
// dialog, so the ANSI calls, and the wide ones through them, carry its text
// through the system's ANSI code page, which loses the Cyrillic wherever that
// is not 1251. Its text therefore travels as UTF-16 in the text messages of
// the later rich edit versions (EM_SETTEXTEX, EM_GETTEXTEX with code page
// 1200), which the 1.0 control honours: on Windows it is the later library
// in 1.0 emulation, and Wine's is built the same way. Positions count the CR
// and the LF of a line break as two.
class RichEdit : public Control {
 public:
  // The program's code page 1251 texts, converted to UTF-16 here.
  void SetText(const char* text) const { SetTextEx(ST_DEFAULT, text); }
  void ReplaceSel(const char* text, BOOL canUndo) const {
    SetTextEx(ST_SELECTION | (canUndo ? ST_KEEPUNDO : 0), text);
  }
  // What the control holds, as it holds it.
  std::wstring Text() const;

  void SetSel(LONG first, LONG last) const;
  CHARRANGE GetSel() const;
  // Where the character at position is drawn, in the pane's client
  // coordinates (the 1.0 form of the request: a record to fill).
  POINT PosFromChar(LONG position) const;
  void SetSelectionCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof format;
    SendA(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  void SetBackgroundColor(COLORREF colour) const { SendA(EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(colour)); }
  void LimitText(LONG characters) const { SendA(EM_EXLIMITTEXT, 0, characters); }

 private:
  void SetTextEx(DWORD flags, const char* text) const;
  LRESULT SendA(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageA(m_hWnd, message, wParam, lParam);
  }
};
