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
};

// A Rich Edit 1.0 control. Its window is an ANSI window even in a Unicode
// dialog, so its text travels as code page 1251 bytes through the A calls.
// Positions count the CR and the LF of a line break as two.
class RichEdit : public Control {
 public:
  void SetWindowText(const char* text) const { SetWindowTextA(m_hWnd, text); }
  std::string GetWindowText() const;

  void SetSel(LONG first, LONG last) const;
  CHARRANGE GetSel() const;
  void ReplaceSel(const char* text, BOOL canUndo) const {
    SendA(EM_REPLACESEL, static_cast<WPARAM>(canUndo), reinterpret_cast<LPARAM>(text));
  }
  void SetSelectionCharFormat(CHARFORMATA& format) const {
    format.cbSize = sizeof format;
    SendA(EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  void SetBackgroundColor(COLORREF colour) const { SendA(EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(colour)); }
  void LimitText(LONG characters) const { SendA(EM_EXLIMITTEXT, 0, characters); }

 private:
  LRESULT SendA(UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendMessageA(m_hWnd, message, wParam, lParam);
  }
};
