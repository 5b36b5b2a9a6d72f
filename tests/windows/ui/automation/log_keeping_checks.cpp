/*
 * Drives the dialog with window messages and synthetic keys and compares the results with the
 * pane's own text. An action is posted or pressed, WaitUntil polls for its effect for at most
 * WAIT_MS, and Check reports the outcome; a step that later ones build on returns early when it
 * fails. Menu steps go through OpenMenu and Choose, and both save checks share SaveBoxFor. The
 * clipboard and the pane's selection carry over from step to step, so the order inside
 * CheckLogKeeping matters.
 */
#include "log_keeping_checks.h"

#include <cstdio>
#include <string>
#include <vector>

#include "check_report.h"
#include "resources/resource_ids.h"
#include "window_probe.h"

namespace {

constexpr DWORD WAIT_MS = 5000;
constexpr DWORD SETTLE_MS = 300;
const wchar_t SAVE_TITLE[] = L"Сохранить журнал обновления";
const wchar_t SAVE_FAILED_CAPTION[] = L"Сохранение журнала";
const wchar_t SAVE_FAILED_TEXT[] = L"Не удалось сохранить журнал в файл\r\n";
const wchar_t DEFAULT_NAME_START[] = L"LumoTarvelUpdate-";
// The save box's file name: the combo box of the Explorer-style box, or the
// edit field of the older one.
constexpr int FILE_NAME_COMBO = 0x47C;
constexpr int FILE_NAME_EDIT = 0x480;

// The menu's items, in order.
enum MenuItem { COPY = 0, SELECT_ALL = 1, SAVE = 2 };

// Fits text on one line of the report, with line breaks spelt out. The cut counts UTF-16 units and
// comes before the conversion, so a two-byte Cyrillic letter is never split: 61 characters give
// the first 60 and "...".
std::string Shown(const std::wstring& text, std::size_t most = 60) {
  std::string out;
  for (char c : Utf8(text.substr(0, most))) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + (text.size() > most ? "..." : "");
}

enum class Opening { RightClick, MenuKey, ShiftF10 };

const char* Name(Opening how) {
  switch (how) {
    case Opening::RightClick: return "a right click";
    case Opening::MenuKey: return "the menu key";
    case Opening::ShiftF10: return "Shift+F10";
  }
  return "?";
}

// Opens the log pane's menu; null when none opens. Shift+F10 goes through
// the keyboard, to the pane with the focus.
HWND OpenMenu(HWND pane, Opening how) {
  // The mouse messages are posted, not sent: a popup menu runs its own message loop, and a sent
  // message could hold this process until the menu closed.
  switch (how) {
    case Opening::RightClick:
      PostMessageW(pane, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(24, 12));
      PostMessageW(pane, WM_RBUTTONUP, 0, MAKELPARAM(24, 12));
      break;
    case Opening::MenuKey:
      PostKey(pane, VK_APPS);
      break;
    case Opening::ShiftF10:
      PressKeys({VK_SHIFT, VK_F10});
      break;
  }
  HWND menu = nullptr;
  // The lambda stores each probe in menu, so after a timeout it holds the last probe's null.
  WaitUntil([&] { return (menu = FindPopupMenu()) != nullptr; }, WAIT_MS);
  return menu;
}

bool CloseMenu(HWND menu) {
  PostKey(menu, VK_ESCAPE);
  // IsWindowVisible is false for a hidden window and for a destroyed one, so either way of closing
  // ends the wait.
  return WaitUntil([&] { return !IsWindowVisible(menu); }, WAIT_MS);
}

// The keyboard walks every item, a greyed one too: item n is n + 1 steps down.
bool Choose(HWND menu, MenuItem item) {
  // The first step down lands on item 0, so COPY takes one step and SAVE, which is 2, takes three.
  // The enum's values must follow the menu's order, or another item is chosen.
  for (int i = 0; i <= item; ++i) PostKey(menu, VK_DOWN);
  PostKey(menu, VK_RETURN);
  return WaitUntil([&] { return !IsWindowVisible(menu); }, WAIT_MS);
}

// Reports both steps itself; a caller needs the result only to decide whether to go on.
bool ChooseFromMenu(HWND pane, Opening how, MenuItem item, const std::string& why) {
  HWND menu = OpenMenu(pane, how);
  if (!Check(menu != nullptr, why + ": " + Name(how) + " in the log pane opens its menu")) return false;
  return Check(Choose(menu, item), why + ": the item is chosen and the menu closes");
}

// Takes the first non-empty text that appears and compares that one, without waiting for the
// expected text. The clipboard must therefore be emptied before the copy, or an older text is
// judged instead.
bool Clipboard(const std::wstring& expected, const std::string& what) {
  std::wstring text;
  const bool found = WaitUntil([&] { return ClipboardText(text) && !text.empty(); }, WAIT_MS);
  return Check(found && text == expected, what + " (" + std::to_string(text.size()) + " characters: \"" + Shown(text) + "\")");
}

// Where the user would start: the pane has the focus and the dialog is in
// front, so that the keyboard reaches the pane.
bool FocusPane(HWND dialog, HWND pane) {
  SetForegroundWindow(dialog);
  PostMessageW(pane, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(24, 12));
  PostMessageW(pane, WM_LBUTTONUP, 0, MAKELPARAM(24, 12));
  // Both conditions are needed before PressKeys: synthetic keys go to the foreground window and,
  // inside it, to the control with the focus.
  return WaitUntil([&] { return GetForegroundWindow() == dialog && FocusOf(dialog) == pane; }, WAIT_MS);
}

// A file that cannot be opened and an empty one both give an empty string, which lets CheckSave
// poll until the file has content.
std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  std::FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

// Looks for the edit field inside the combo box first, then takes the combo box itself, then the
// older box's field. Null means that none exists yet, so the caller polls.
HWND FileNameField(HWND box) {
  if (HWND combo = GetDlgItem(box, FILE_NAME_COMBO)) {
    if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr)) return edit;
    return combo;
  }
  return GetDlgItem(box, FILE_NAME_EDIT);
}

// "LumoTarvelUpdate-2026-12-18-1530.txt" of a local time within a minute of now.
bool IsDefaultName(const std::wstring& name) {
  // Tries the current minute, then the one before, since the minute may turn between the making of
  // the name and this check. A name made at 15:30:59 and checked at 15:31:02 fails against 1531
  // and matches 1530.
  for (int minutesAgo = 0; minutesAgo <= 1; ++minutesAgo) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts units of 100 ns, so one minute is 60 * 10000000 = 600000000 of them.
    at.QuadPart -= static_cast<ULONGLONG>(minutesAgo) * 60 * 10000000ull;
    FILETIME then{at.LowPart, at.HighPart};
    FILETIME local;
    SYSTEMTIME time;
    FileTimeToLocalFileTime(&then, &local);
    FileTimeToSystemTime(&local, &time);
    wchar_t expected[64];
    swprintf(expected, 64, L"LumoTarvelUpdate-%04u-%02u-%02u-%02u%02u.txt", time.wYear, time.wMonth, time.wDay,
             time.wHour, time.wMinute);
    if (name == expected) return true;
  }
  return false;
}

// Opens the save box from the menu and fills in path; the box, or null.
HWND SaveBoxFor(HWND dialog, HWND pane, const std::wstring& path, const std::string& why) {
  if (!ChooseFromMenu(pane, Opening::RightClick, SAVE, why)) return nullptr;
  HWND box = nullptr;
  // The title is part of the condition because a box can be found before its caption is set.
  const bool shown = WaitUntil([&] { return (box = FindOwnedBox(dialog)) != nullptr && WindowText(box) == SAVE_TITLE; }, WAIT_MS);
  if (!Check(shown, why + ": the save box opens, titled \"" + Utf8(box != nullptr ? WindowText(box) : L"") + "\"")) return nullptr;
  HWND field = nullptr;
  WaitUntil([&] { return (field = FileNameField(box)) != nullptr; }, WAIT_MS);
  if (!Check(field != nullptr, why + ": the save box has a file name field")) return nullptr;
  // An edit field's text is its own, not a caption: asked for, not read.
  wchar_t text[512] = {};
  // The system carries WM_GETTEXT's buffer across the process border, which it does not do for
  // pointers in arbitrary messages. The 512 includes the terminating null.
  SendMessageW(field, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  const std::wstring offered = text;
  Check(IsDefaultName(offered), why + ": the name offered holds the date and time: \"" + Utf8(offered) + "\"");
  // A full path replaces the offered name, so the folder the box happens to show does not matter.
  SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  // Posted, because the click may open a further box, as in CheckSaveFailure, and a sent click
  // would wait for it.
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  return box;
}

// The bytes the saved file should hold: a UTF-8 byte order mark, then the
// pane's text in UTF-8, which keeps its CR LF line breaks.
std::string SavedForm(const std::wstring& log) { return "\xEF\xBB\xBF" + Utf8(log); }

void CheckSave(HWND dialog, HWND pane, const std::wstring& folder) {
  const std::wstring path = folder + L"\\saved-log.txt";
  // A file left from an earlier run would bring up the question about replacing it, and its old
  // bytes could end the wait for the new ones.
  DeleteFileW(path.c_str());
  const std::wstring log = PaneText(pane);
  HWND box = SaveBoxFor(dialog, pane, path, "saving the log");
  if (box == nullptr) return;
  Check(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, WAIT_MS), "saving the log: Save closes the box");
  std::string saved;
  WaitUntil([&] { return !(saved = FileBytes(path)).empty(); }, WAIT_MS);
  Check(saved == SavedForm(log), "the saved file is the log in UTF-8 with a byte order mark and CR LF line breaks (" +
                                      std::to_string(saved.size()) + " bytes of " + std::to_string(SavedForm(log).size()) + ")");
  Check(FindOwnedBox(dialog) == nullptr, "no box after a successful save");
}

// A file the program cannot replace: another program holds it open.
void CheckSaveFailure(HWND dialog, HWND pane, const std::wstring& folder) {
  const std::wstring path = folder + L"\\held-log.txt";
  // Share mode 0 makes other opens of the file fail while this handle lives, and CREATE_ALWAYS
  // makes sure the file exists, which brings up the replace question. The handle has to stay open
  // until the failure has been told.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!Check(held != INVALID_HANDLE_VALUE, "a file to save into is held open elsewhere")) return;
  const std::wstring log = PaneText(pane);
  HWND box = SaveBoxFor(dialog, pane, path, "saving into a held file");
  if (box != nullptr) {
    // The file is there: the box asks whether to replace it.
    HWND replace = nullptr;
    // The question belongs to the save box, not to the dialog, so the search starts from box.
    const bool asked = WaitUntil([&] { return (replace = FindOwnedBox(box)) != nullptr; }, WAIT_MS);
    if (Check(asked, "saving into a held file: the box asks before replacing it")) PostMessageW(GetDlgItem(replace, IDYES), BM_CLICK, 0, 0);
    HWND failure = nullptr;
    const bool told = WaitUntil([&] {
      // The save box is owned by the dialog too and may still be found while it closes, so the box
      // must differ from it and carry the failure caption.
      failure = FindOwnedBox(dialog);
      return failure != nullptr && failure != box && WindowText(failure) == SAVE_FAILED_CAPTION;
    }, WAIT_MS);
    const std::wstring text = told ? WindowText(GetDlgItem(failure, 0xFFFF)) : L"";
    const std::wstring start = std::wstring(SAVE_FAILED_TEXT) + path + L"\r\n";
    // Only the start is compared: the message, the path and a line break. Whatever text follows is
    // left open.
    Check(told && text.compare(0, start.size(), start) == 0,
           "a failed save is told in a box owned by the dialog: \"" + Shown(text, 200) + "\"");
    if (told) {
      Check(GetDlgItem(failure, IDOK) != nullptr && GetDlgItem(failure, IDCANCEL) == nullptr, "the failure box has an OK button only");
      PostMessageW(GetDlgItem(failure, IDOK), BM_CLICK, 0, 0);
      Check(WaitUntil([&] { return !IsWindow(failure); }, WAIT_MS), "OK closes the failure box");
    }
  }
  // The handle is closed first, because with share mode 0 the deletion would fail while it is
  // open.
  CloseHandle(held);
  DeleteFileW(path.c_str());
  Check(PaneText(pane) == log, "a failed save leaves the log as it was");
}

}  // namespace

void CheckLogMenuDuringRun(HWND dialog, const std::wstring& menuShot) {
  HWND pane = GetDlgItem(dialog, IDC_LOG);
  HWND menu = OpenMenu(pane, Opening::RightClick);
  if (!Check(menu != nullptr, "during the run a right click in the log pane opens its menu")) return;
  if (!menuShot.empty()) {
    // Gives the menu time to be drawn before the screen is captured.
    Sleep(SETTLE_MS);
    RECT shown{};
    RECT around{};
    GetWindowRect(dialog, &shown);
    GetWindowRect(menu, &around);
    // The menu is a top-level window and can reach past the dialog's edge, so the picture covers
    // the rectangle around both.
    UnionRect(&shown, &shown, &around);
    Picture picture;
    Check(CaptureScreen(shown, picture) && SaveBmp(picture, menuShot), "the screenshot with the menu open is saved as " + Utf8(menuShot));
  }
  Check(CloseMenu(menu), "Escape closes the menu");
  // A disabled Cancel button is taken as the sign that the run is still going.
  Check(IsWindowVisible(dialog) && !IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)), "the run goes on after the menu");
  return;
}

void CheckLogKeeping(HWND dialog, const std::wstring& saveFolder) {
  HWND pane = GetDlgItem(dialog, IDC_LOG);
  const std::wstring log = PaneText(pane);
  const auto length = static_cast<LONG>(log.size());
  if (!Check(!log.empty() && log.find(L'\r') != std::wstring::npos, "the log to keep has lines (" + std::to_string(log.size()) + " characters)")) return;

  // The menu on its own: select everything, then copy it.
  EmptyTheClipboard();
  // Collapses the selection to the end, so that a whole selection found afterwards comes from the
  // menu item.
  SelectRange(pane, length, length);
  if (ChooseFromMenu(pane, Opening::RightClick, SELECT_ALL, "select all")) {
    const CHARRANGE all = PaneSelection(pane);
    // The control's whole text runs through its end mark, past the last character.
    Check(all.cpMin == 0 && all.cpMax >= length, Utf8(L"\"Выделить все\"") + " selects the whole log: " +
                                                      std::to_string(all.cpMin) + ".." + std::to_string(all.cpMax));
  }
  // Copies what the select-all step left selected; this step makes no selection of its own.
  if (ChooseFromMenu(pane, Opening::MenuKey, COPY, "copy all"))
    Clipboard(log, Utf8(L"\"Копировать\"") + " puts the whole log on the clipboard, Cyrillic included");

  // The keyboard, in the pane with the focus.
  if (Check(FocusPane(dialog, pane), "a click gives the log pane the focus")) {
    // The menu's copy left the same text on the clipboard, so without this a Ctrl+C that did
    // nothing would pass.
    EmptyTheClipboard();
    PressKeys({VK_CONTROL, 'A'});
    CHARRANGE all{};
    Check(WaitUntil([&] { all = PaneSelection(pane); return all.cpMin == 0 && all.cpMax >= length; }, WAIT_MS),
           "Ctrl+A selects the whole log: " + std::to_string(all.cpMin) + ".." + std::to_string(all.cpMax));
    PressKeys({VK_CONTROL, 'C'});
    Clipboard(log, "Ctrl+C copies it");

    // Part of it: the second line, Cyrillic, and nothing around it.
    const std::size_t start = log.find(L"\r\n") + 2;
    // The range takes in the line's own break. In "ab\r\ncd\r\nef" the breaks are at 2 and 6, so
    // start is 4, end is 8 and the part is "cd\r\n". The indexes also serve as pane positions, so
    // PaneText must count a break as the pane does.
    const std::size_t end = log.find(L"\r\n", start) + 2;
    EmptyTheClipboard();
    SelectRange(pane, static_cast<LONG>(start), static_cast<LONG>(end));
    PressKeys({VK_CONTROL, 'C'});
    Clipboard(log.substr(start, end - start), "Ctrl+C copies the selection alone");

    HWND menu = OpenMenu(pane, Opening::ShiftF10);
    if (Check(menu != nullptr, "Shift+F10 in the log pane opens its menu")) Check(CloseMenu(menu), "Escape closes it");
    SelectRange(pane, length, length);
  }

  CheckSave(dialog, pane, saveFolder);
  CheckSaveFailure(dialog, pane, saveFolder);
  // Compares with the text read at the start, so it covers the menu, keyboard and save steps
  // together.
  Check(PaneText(pane) == log, "keeping the log changed nothing in it");
  return;
}
