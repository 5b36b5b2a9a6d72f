// A modal dialog built from a template in the program's resources. One static
// dialog procedure finds the object and calls virtual handlers named after
// their messages; the dialog runs its own modal loop, so PreTranslateMessage
// sees every message the loop takes before the dialog manager does.
//
// While MayEnd answers false, nothing ends the dialog: EndDialog does nothing,
// a WM_QUIT is taken off the queue before any loop of the thread sees it (the
// dialog's own, or a message box's nested in it), and a failed message
// retrieval is retried instead of leaving the loop.
#pragma once

#include <windows.h>

#include "app/framework/controls.h"

class DialogBase {
 public:
  explicit DialogBase(int templateId) : m_templateId(templateId) {}
  virtual ~DialogBase() = default;
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  // Creates the window with no parent, runs it until EndDialog and destroys it.
  // Returns the EndDialog result, or -1 when the window could not be created.
  INT_PTR DoModal();

  HWND Handle() const { return m_hWnd; }

 protected:
  // Binds the template's controls to member wrappers.
  virtual void DoDataExchange() {}
  // Calls DoDataExchange. TRUE: the dialog manager sets the focus.
  virtual BOOL OnInitDialog();
  // True when the message is discarded; the base lets the dialog manager
  // handle the dialog's keyboard.
  virtual BOOL PreTranslateMessage(MSG& message);

  // Handlers that return false leave the message to the default processing.
  virtual bool OnPaint() { return false; }
  virtual HICON OnQueryDragIcon() { return nullptr; }
  virtual void OnClose() { Default(); }
  // The base ends the dialog on IDOK and IDCANCEL.
  virtual bool OnCommand(WORD id, WORD code, HWND control);
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // kind is the CTLCOLOR_ value; null leaves the colours to the default.
  virtual HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
  // The answer to a log-off or shutdown request: true lets the session end.
  virtual bool OnQueryEndSession() { return true; }
  // WM_TIMER of a timer the dialog set.
  virtual void OnTimer(UINT_PTR /*id*/) {}
  // WM_ACTIVATE, before the default processing (which restores the focus).
  virtual void OnActivate(bool /*active*/) {}
  // The system's colours, its high-contrast mode or its theme changed.
  virtual void OnColoursChanged() {}
  // WM_CONTEXTMENU: window is the one clicked (the dialog or a control), at
  // is in screen coordinates, or (-1, -1) when the keyboard asked.
  virtual bool OnContextMenu(HWND /*window*/, POINT /*at*/) { return false; }
  // Messages from WM_USER on: the derived dialog's own, and the ones it
  // registered with the system (from 0xC000 on).
  virtual bool OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // False while the dialog must not end (the base: never).
  virtual bool MayEnd() const { return true; }
  // A WM_QUIT that came while the dialog might not end; it is gone from the
  // queue, and is the dialog's to keep or to drop.
  virtual void OnQuitRefused(int /*exitCode*/) {}
  // The modal loop's message retrieval, with GetMessage's results.
  virtual BOOL NextMessage(MSG& message) { return GetMessageW(&message, nullptr, 0, 0); }

  // The platform's default processing of the message being handled.
  LRESULT Default();
  void EndDialog(INT_PTR result);
  void BindControl(int id, Control& control) const { control.Attach(GetDlgItem(m_hWnd, id)); }
  int MessageBox(const char* text, const char* caption, UINT type) const;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK QuitFilter(int code, WPARAM removal, LPARAM message);
  INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Answer(LRESULT result) const;
  void RunModalLoop();
  // False when the loop is to go on after a failed retrieval or a WM_QUIT.
  bool LeaveLoop(BOOL got, const MSG& message);
  void CenterWindow() const;

  const int m_templateId;
  HWND m_hWnd = nullptr;
  bool m_running = false;
  INT_PTR m_result = -1;
  MSG m_current{};              // the message in the handler now
  UINT m_passToDefault = 0;     // the message Default is handing to the platform
};
