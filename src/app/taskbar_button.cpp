#include "app/taskbar_button.h"

#include <shobjidl.h>

#include "app/system_library.h"

namespace {

constexpr wchar_t BUTTON_CREATED[] = L"TaskbarButtonCreated";
constexpr DWORD ALLOW_MESSAGE = 1;  // MSGFLT_ALLOW, and MSGFLT_ADD of the older call

using FilterForWindowEntry = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
using FilterForProcessEntry = BOOL(WINAPI*)(UINT, DWORD);

template <typename Entry>
Entry User32Entry(const char* name) {
  const FARPROC entry = FindSystemEntry(L"user32.dll", name);
  // void(*)() converts to any function pointer type without a cast warning.
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entry));
}

// The program runs with administrator rights and the shell without: Windows
// drops the shell's message to the window unless the window lets it in.
void LetInFromTheShell(HWND window, UINT message) {
  if (const auto forWindow = User32Entry<FilterForWindowEntry>("ChangeWindowMessageFilterEx")) {
    forWindow(window, message, ALLOW_MESSAGE, nullptr);
  } else if (const auto forProcess = User32Entry<FilterForProcessEntry>("ChangeWindowMessageFilter")) {
    forProcess(message, ALLOW_MESSAGE);
  }
}

int Permille(int done, int total) {
  if (total <= 0) return 0;
  if (done >= total) return 1000;
  return done <= 0 ? 0 : static_cast<int>(static_cast<long long>(done) * 1000 / total);
}

}  // namespace

ShellTaskbarButton::~ShellTaskbarButton() { Release(); }

UINT ShellTaskbarButton::Attach(HWND window) {
  m_window = window;
  const UINT message = RegisterWindowMessageW(BUTTON_CREATED);
  if (message != 0) LetInFromTheShell(window, message);
  return message;
}

void ShellTaskbarButton::OnButtonCreated() {
  // After a restart of the shell the old object speaks to nobody.
  Release();
  m_list = CreateList();
  m_givenPermille = -1;
  Apply();
}

ITaskbarList3* ShellTaskbarButton::CreateList() {
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr)
    return nullptr;
  if (FAILED(list->HrInit())) {
    list->Release();
    return nullptr;
  }
  return list;
}

void ShellTaskbarButton::ShowProgress(int done, int total) {
  m_shown = Shown::Progress;
  m_done = done;
  m_total = total;
  Apply();
}

void ShellTaskbarButton::ShowError() {
  m_shown = Shown::Error;
  Apply();
}

void ShellTaskbarButton::Clear() {
  m_shown = Shown::Nothing;
  Apply();
}

void ShellTaskbarButton::FlashUntilActive() {
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = m_window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
}

void ShellTaskbarButton::Apply() {
  ITaskbarList3* const list = m_list;
  if (list == nullptr || m_window == nullptr) return;
  switch (m_shown) {
    case Shown::Nothing:
      list->SetProgressState(m_window, TBPF_NOPROGRESS);
      m_givenPermille = -1;
      break;
    case Shown::Progress: {
      const int permille = Permille(m_done, m_total);
      if (permille == m_givenPermille) break;
      if (m_givenPermille < 0) list->SetProgressState(m_window, TBPF_NORMAL);
      list->SetProgressValue(m_window, static_cast<ULONGLONG>(permille), 1000);
      m_givenPermille = permille;
      break;
    }
    case Shown::Error:
      // A full red button: the error shows wherever the run stopped, at the
      // start too, where a bar of its own length would be nothing.
      list->SetProgressState(m_window, TBPF_ERROR);
      list->SetProgressValue(m_window, 1000, 1000);
      m_givenPermille = -1;
      break;
  }
}

void ShellTaskbarButton::Release() {
  if (m_list != nullptr) m_list->Release();
  m_list = nullptr;
}
