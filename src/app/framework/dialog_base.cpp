#include "app/framework/dialog_base.h"

#include <windowsx.h>

#include "app/framework/wide_text.h"

namespace {

// The innermost modal dialog of the thread, which the thread's message filter
// asks.
thread_local DialogBase* t_modalDialog = nullptr;

// A pause before a failed message retrieval is tried again.
constexpr DWORD RETRIEVAL_RETRY_MS = 50;

}  // namespace

INT_PTR DialogBase::DoModal() {
  HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId),
                                   nullptr, DialogProc, reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return -1;
  // Kept so that a dialog opened from within another gives the filter back to the outer one when
  // it ends.
  DialogBase* const outer = t_modalDialog;
  t_modalDialog = this;
  // Every message loop of the thread, a message box's too, takes its messages
  // through the filter.
  const HHOOK filter = SetWindowsHookExW(WH_GETMESSAGE, QuitFilter, nullptr, GetCurrentThreadId());
  RunModalLoop();
  if (filter != nullptr) UnhookWindowsHookEx(filter);
  t_modalDialog = outer;
  DestroyWindow(window);
  return m_result;
}

LRESULT CALLBACK DialogBase::QuitFilter(int code, WPARAM removal, LPARAM message) {
  auto* taken = reinterpret_cast<MSG*>(message);
  DialogBase* const dialog = t_modalDialog;
  if (code == HC_ACTION && taken->message == WM_QUIT && dialog != nullptr && !dialog->MayEnd()) {
    // A peek that leaves the quit in the queue sees nothing either; the quit
    // is refused once, when a loop takes it.
    if (removal == PM_REMOVE) dialog->OnQuitRefused(static_cast<int>(taken->wParam));
    // As WM_NULL the message no longer ends the loop that took it, even a message box's own.
    taken->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, removal, message);
}

void DialogBase::RunModalLoop() {
  m_running = true;
  while (m_running) {
    MSG message;
    const BOOL got = NextMessage(message);
    if (got == 0 || got == -1) {
      if (LeaveLoop(got, message)) break;
      continue;
    }
    // IsDialogMessageW has already translated and dispatched what it accepts, so such a message
    // must not be dispatched again.
    if (PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  m_running = false;
}

// Handles a quit (0) or a failed retrieval (-1); true means the loop must end. In that case
// m_result is left as it was.
bool DialogBase::LeaveLoop(BOOL got, const MSG& message) {
  const bool quit = got == 0;
  if (!MayEnd()) {
    if (quit) {
      OnQuitRefused(static_cast<int>(message.wParam));
    } else {
      // Sent messages (a worker's, say) wait meanwhile; they are taken once a
      // retrieval succeeds.
      Sleep(RETRIEVAL_RETRY_MS);
    }
    return false;
  }
  // WM_QUIT belongs to whoever runs the loop outside this one.
  if (quit) PostQuitMessage(static_cast<int>(message.wParam));
  return true;
}

// Only marks the end: the window lives on until DoModal destroys it, so the calling handler can
// still use it. While MayEnd refuses, the call does nothing and the result is not stored.
void DialogBase::EndDialog(INT_PTR result) {
  if (!MayEnd()) return;
  m_result = result;
  m_running = false;
  // Wakes the loop if the end comes from a nested loop's message.
  PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

BOOL DialogBase::PreTranslateMessage(MSG& message) { return IsDialogMessageW(m_hWnd, &message); }

BOOL DialogBase::OnInitDialog() {
  DoDataExchange();
  return TRUE;
}

bool DialogBase::OnCommand(WORD id, WORD, HWND) {
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

HBRUSH DialogBase::OnCtlColor(HDC, HWND, UINT) { return nullptr; }

bool DialogBase::OnUserMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

LRESULT DialogBase::Default() {
  // DefDlgProcW calls DialogProc again with the same message. The mark makes that call return
  // FALSE, so the default handling runs instead of the handler recursing. It is cleared below in
  // case no such call came.
  m_passToDefault = m_current.message;
  const LRESULT result = DefDlgProcW(m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
  m_passToDefault = 0;
  return result;
}

int DialogBase::MessageBox(const char* text, const char* caption, UINT type) const {
  return ::MessageBoxW(m_hWnd, WideFromCp1251(text).c_str(), WideFromCp1251(caption).c_str(), type);
}

void DialogBase::CenterWindow() const {
  RECT window;
  GetWindowRect(m_hWnd, &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcWork;
  const LONG width = window.right - window.left;
  const LONG height = window.bottom - window.top;
  // Centred in the work area: a dialog 400 wide on an area from 0 to 1920 starts at 760.
  LONG x = area.left + (area.right - area.left - width) / 2;
  LONG y = area.top + (area.bottom - area.top - height) / 2;
  // A dialog larger than the screen keeps its caption on it.
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// For most messages a dialog procedure's return value only says whether it handled them; the real
// result travels in DWLP_MSGRESULT.
INT_PTR DialogBase::Answer(LRESULT result) const {
  SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

INT_PTR CALLBACK DialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<DialogBase*>(lParam);
    dialog->m_hWnd = window;
    SetWindowLongPtrW(window, DWLP_USER, lParam);
  }
  auto* self = reinterpret_cast<DialogBase*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no object yet.
  if (self == nullptr) return FALSE;
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, DWLP_USER, 0);
  if (self->m_passToDefault != 0 && self->m_passToDefault == message) {
    self->m_passToDefault = 0;
    return FALSE;
  }
  // Handlers open message boxes, whose loops bring other messages here.
  const MSG outer = self->m_current;
  self->m_current = MSG{window, message, wParam, lParam, 0, {0, 0}};
  const INT_PTR result = self->Dispatch(message, wParam, lParam);
  self->m_current = outer;
  return result;
}

INT_PTR DialogBase::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const BOOL setFocus = OnInitDialog();
      const LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
      if ((style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) == 0) CenterWindow();
      return setFocus;
    }
    case WM_PAINT:
      return OnPaint() ? Answer(0) : FALSE;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    case WM_CLOSE:
      OnClose();
      return Answer(0);
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? Answer(0)
                                                                                       : FALSE;
    case WM_QUERYENDSESSION:
      return Answer(OnQueryEndSession() ? TRUE : FALSE);
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return Answer(0);
    case WM_ACTIVATE:
      OnActivate(LOWORD(wParam) != WA_INACTIVE);
      return FALSE;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      OnColoursChanged();
      return FALSE;
    case WM_CONTEXTMENU: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      return OnContextMenu(reinterpret_cast<HWND>(wParam), at) ? Answer(0) : FALSE;
    }
    default:
      break;
  }
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    const HBRUSH brush = OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                                    message - WM_CTLCOLORMSGBOX);
    return reinterpret_cast<INT_PTR>(brush);
  }
  if (message >= WM_USER && message <= 0xFFFF) {
    LRESULT result = 0;
    if (OnUserMessage(message, wParam, lParam, result)) return Answer(result);
  }
  return FALSE;
}
