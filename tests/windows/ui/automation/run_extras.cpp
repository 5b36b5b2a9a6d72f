/*
 * Puts a running dialog under load and checks it from outside: its log, its question box, its
 * behaviour beside another copy, its accessible names and its high contrast colours.
 * SelectionStorm works the log pane from its own thread until Stop, while the check functions run
 * on the caller's thread, wait with time limits and report through Check. Messages that may open a
 * box are posted, so that a modal box in the dialog cannot block the checks.
 */
#include "run_extras.h"

#include <oleacc.h>

#include <cstdio>
#include <vector>

#include "check_report.h"
#include "resources/resource_ids.h"
#include "window_probe.h"

namespace {

constexpr DWORD WAIT_MS = 5000;
constexpr DWORD SETTLE_MS = 400;
constexpr UINT SEND_TIMEOUT_MS = 2000;
// Seven characters long; the offsets 7 and 8 added to the marker's position further down depend on
// this length.
const wchar_t MARKER[] = L"ОШИБКА:";
const wchar_t QUESTION_CAPTION[] = L"Внимание! Обновление модема Lumo Tarvel";
const wchar_t REFUSED_TEXT[] = L"Дождитесь завершения процесса обновления микропрограммы!";
const wchar_t OTHER_COPY_TEXT[] =
    L"Модем уже обновляется в другом окне этой программы. Дождитесь окончания обновления в том окне.";
constexpr COLORREF MARKER_RED = RGB(160, 0, 0);

// Waits for the message to be handled, but gives up after SEND_TIMEOUT_MS, so a dialog that stops
// answering cannot hold the sending thread for good. The result is dropped.
void Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, SEND_TIMEOUT_MS, &ignored);
}

std::wstring FromCp1251(const std::string& bytes) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty input is answered here.
  if (bytes.empty()) return std::wstring();
  const int length = static_cast<int>(bytes.size());
  // The first call measures and the second converts. The length is passed explicitly, so no
  // terminating null is counted or added to the text.
  const int needed = MultiByteToWideChar(1251, 0, bytes.data(), length, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(1251, 0, bytes.data(), length, text.data(), needed);
  return text;
}

// An unreadable file gives an empty string, which CheckLogIsTheLinesSent reports as a failure.
std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  std::FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, got);
  std::fclose(in);
  return bytes;
}

bool IsDefaultButton(HWND button) {
  // The button's kind is a number in the low style bits, not a flag, so it is masked out and
  // compared as a whole.
  const auto style = static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE));
  return (style & BS_TYPEMASK) == static_cast<DWORD>(BS_DEFPUSHBUTTON);
}

// A box owned by the dialog other than the one given, or null.
HWND OtherBox(HWND dialog, HWND known) {
  for (HWND box : OwnedBoxes(dialog)) {
    if (box != known) return box;
  }
  return nullptr;
}

// COM must be initialised on the calling thread, as CheckAccessibleNames does. Failures come back
// as bracketed texts, which then show up in the report.
std::wstring AccessibleName(HWND control) {
  IAccessible* accessible = nullptr;
  // IAccessible's id, spelt here: the 64-bit import libraries define the
  // system's constant twice.
  constexpr IID accessibleId = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), accessibleId,
                                        reinterpret_cast<void**>(&accessible))) ||
      accessible == nullptr)
    return L"(no accessible object)";
  // CHILDID_SELF asks for the name of the control itself, not of one of its children.
  VARIANT self;
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  // The call can succeed and still give no name, hence the null test. The string belongs to the
  // caller, and SysFreeString accepts null.
  std::wstring text = SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr ? name : L"(no name)";
  SysFreeString(name);
  accessible->Release();
  return text;
}

}  // namespace

SelectionStorm::SelectionStorm(HWND dialog) : dialog_(dialog), log_(GetDlgItem(dialog, IDC_LOG)) {
  // Started in the body, after dialog_ and log_ are set, because Run reads log_ at once.
  thread_ = std::thread([this] { Run(); });
}

// Destroying a std::thread that is still joinable ends the program, so the destructor joins
// through Stop.
SelectionStorm::~SelectionStorm() { Stop(); }

void SelectionStorm::Stop() {
  // The flag is set before the join, or Run would not end. A second call finds nothing to join, so
  // an explicit Stop followed by the destructor works.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// What a user does in the pane, each as fast as it goes: Ctrl+A's select-all
// and a selection of part of it (sent, so each is done before the next), a
// drag with the mouse and the caret moved with the arrows (posted, as input
// comes).
void SelectionStorm::Run() {
  RECT client{};
  GetClientRect(log_, &client);
  // The floor of 20 keeps the divisors of the remainders below from being zero when the pane is
  // empty or its size cannot be read.
  const int width = client.right > 20 ? client.right : 20;
  const int height = client.bottom > 20 ? client.bottom : 20;
  long round = 0;
  while (!stop_ && IsWindow(log_)) {
    Send(log_, EM_SETSEL, 0, -1);
    // 13 and 71 share no factor, so a pair of ends repeats only after 923 rounds. The start may
    // lie past the end: round 71 gives 6 and 0.
    Send(log_, EM_SETSEL, static_cast<WPARAM>(round % 13), round % 71);
    // The multipliers scatter the drag's end over the pane: with a width of 400, round 11 gives
    // 407 % 400 = 7.
    const int x = static_cast<int>(round * 37 % width);
    const int y = static_cast<int>(round * 11 % height);
    PostMessageW(log_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(log_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageW(log_, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    const WORD key = round % 3 == 0 ? VK_UP : round % 3 == 1 ? VK_LEFT : VK_HOME;
    PostMessageW(log_, WM_KEYDOWN, key, 1);
    // A key-up carries a repeat count of 1 and the two top bits, for a key that was down and is
    // now released.
    PostMessageW(log_, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    ++round;
    rounds_ = round;
    // The posted input must not outrun the dialog: a queue of thousands of
    // clicks would hold up everything after it, the run's end too. The
    // round's last post is a selection of its own, and the next round waits
    // until the pane shows it (or a line came and moved it, or a moment).
    const auto mark = static_cast<LONG>(round % 5 + 1);
    // The mark runs from 1 to 5 and differs from the previous round's, so an old mark is not taken
    // for the new one. It is also small enough for the 16-bit halves that EM_GETSEL returns. While
    // the log is shorter than the mark, the wait runs its full 100 ms.
    PostMessageW(log_, EM_SETSEL, static_cast<WPARAM>(mark), mark);
    const ULONGLONG until = GetTickCount64() + 100;
    while (!stop_ && GetTickCount64() < until) {
      DWORD_PTR selection = 0;
      // No answer in time, or a pane that is gone, ends this wait; the outer loop then tests the
      // window again.
      if (!SendMessageTimeoutW(log_, EM_GETSEL, 0, 0, SMTO_NORMAL, SEND_TIMEOUT_MS, &selection)) break;
      if (LOWORD(selection) == mark && HIWORD(selection) == mark) break;
    }
  }
  // Releases the button once more, so that the pane is not left in the middle of a drag.
  PostMessageW(log_, WM_LBUTTONUP, 0, 0);
}

void CheckLogIsTheLinesSent(HWND log, const std::wstring& recordPath, LONG expectedHeight) {
  const std::wstring sent = FromCp1251(FileBytes(recordPath));
  const std::wstring shown = PaneText(log);
  std::size_t differ = 0;
  while (differ < sent.size() && differ < shown.size() && sent[differ] == shown[differ]) ++differ;
  // When one text is the beginning of the other, differ is the shorter length. The empty test
  // keeps a missing record from matching an empty log.
  Check(!sent.empty() && shown == sent, "the log holds exactly the " + std::to_string(sent.size()) +
                                            " characters the worker sent, in order" +
                                            (shown == sent ? std::string() : " (they differ at " + std::to_string(differ) + ")"));
  // Finds the first marker only; a later one must be black like the other text. Without a marker
  // the whole log must be black.
  const std::size_t marker = shown.find(MARKER);
  std::size_t wrong = 0;
  std::string firstWrong;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == L'\r' || shown[at] == L'\n') continue;
    const CHARFORMATA format = FormatAt(log, static_cast<LONG>(at));
    // With the marker at 120, the characters 120 to 126 must be dark red.
    const bool inMarker = marker != std::wstring::npos && at >= marker && at < marker + 7;
    const COLORREF colour = inMarker ? MARKER_RED : RGB(0, 0, 0);
    // The automatic colour flag must be off, since with it set crTextColor is not the colour
    // drawn. The height may be off by one unit for rounding: 165 accepts 164 to 166. When the log
    // begins with the marker, the height of the text after it is not compared.
    const bool ok = (format.dwEffects & CFE_AUTOCOLOR) == 0 && format.crTextColor == colour &&
                    ((format.yHeight >= expectedHeight - 1 && format.yHeight <= expectedHeight + 1) ||
                     (marker == 0 && !inMarker));
    if (ok) continue;
    if (wrong++ == 0) firstWrong = " (the first at " + std::to_string(at) + ")";
  }
  Check(wrong == 0, "every character of the log has its format, the first marker's alone dark red: " +
                        std::to_string(wrong) + " do not" + firstWrong);
  SelectRange(log, static_cast<LONG>(shown.size()), static_cast<LONG>(shown.size()));
}

void AnswerTheQuestion(HWND dialog, const QuestionChecks& checks, DWORD timeoutMs) {
  HWND box = nullptr;
  const bool asked = WaitUntil([&] {
    box = FindOwnedBox(dialog);
    // Compares the beginning only, so the box may say more after checks.text.
    return box != nullptr && WindowText(GetDlgItem(box, 0xFFFF)).rfind(checks.text, 0) == 0;
  }, timeoutMs);
  if (!Check(asked, "the worker's question shows in a box owned by the dialog: \"" + Utf8(checks.text) + "\"")) return;
  Check(WindowText(box) == QUESTION_CAPTION, "the question's caption: \"" + Utf8(WindowText(box)) + "\"");
  Check(GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr && GetDlgItem(box, IDCANCEL) == nullptr &&
            GetDlgItem(box, IDOK) == nullptr,
        "the question offers Yes and No only");
  Check(IsDefaultButton(GetDlgItem(box, IDNO)) && !IsDefaultButton(GetDlgItem(box, IDYES)), "No is the default button");
  if (checks.requests) {
    // Posted, because the refusal is a modal box and a sent close could wait until it was
    // answered.
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    HWND refusal = nullptr;
    const bool refused = WaitUntil([&] { return (refusal = OtherBox(dialog, box)) != nullptr; }, WAIT_MS);
    Check(refused && WindowText(GetDlgItem(refusal, 0xFFFF)) == REFUSED_TEXT,
          "a close while the question is open is refused with the box of the run");
    // The refusal is closed before the next requests, so that they meet the question alone.
    if (refused) {
      PostMessageW(GetDlgItem(refusal, IDOK), BM_CLICK, 0, 0);
      WaitUntil([&] { return !IsWindow(refusal); }, WAIT_MS);
    }
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    // WM_QUIT is posted to the dialog's thread, where the question's own message loop could take
    // it and end.
    PostThreadMessageW(GetWindowThreadProcessId(dialog, nullptr), WM_QUIT, 0, 0);
    // Starts at 1, so that only an actual answer of 0, a refusal to end the session, passes the
    // check below.
    DWORD_PTR endSession = 1;
    SendMessageTimeoutW(dialog, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), SMTO_NORMAL, WAIT_MS,
                        &endSession);
    // Nothing is expected to happen, so there is no effect to wait for; the pause lets the posted
    // requests be handled.
    Sleep(SETTLE_MS);
    Check(IsWindow(box) && IsWindowVisible(dialog) && endSession == 0,
          "OK, cancel, quit and log-off while the question is open leave the question, the dialog and the run");
  }
  // Any answer other than "yes" presses No.
  const int button = checks.answer == L"yes" ? IDYES : IDNO;
  PostMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
  Check(WaitUntil([&] { return !IsWindow(box); }, WAIT_MS), "\"" + Utf8(checks.answer) + "\" answers the question");
}

// Another copy's dialog whose caption shows a run's time before the title.
HWND OtherCopyRunning(HWND self, const std::wstring& title) {
  HWND found = nullptr;
  const std::wstring tail = L" \x2014 " + title;
  for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT)) {
    if (window == self || !IsWindowVisible(window)) continue;
    const std::wstring caption = WindowText(window);
    // The caption must be longer than the tail, so something has to stand before the dash. A copy
    // whose caption is the bare title does not match.
    if (caption.size() > tail.size() && caption.compare(caption.size() - tail.size(), tail.size(), tail) == 0) {
      found = window;
      break;
    }
  }
  return found;
}

void CheckOtherCopyAtTheClick(HWND dialog, const std::wstring& title) {
  const HWND log = GetDlgItem(dialog, IDC_LOG);
  const HWND update = GetDlgItem(dialog, IDC_UPDATE);
  HWND other = nullptr;
  if (!Check(WaitUntil([&] { return (other = OtherCopyRunning(dialog, title)) != nullptr; }, 60000),
             "another copy of the program updates (its caption shows the run's time)"))
    return;
  // In the middle of its writing, where a second update would do most harm.
  const HWND otherLog = GetDlgItem(other, IDC_LOG);
  const HWND otherBar = GetDlgItem(other, IDC_PROGRESS);
  // Waits up to five minutes for both signs, the log's line and a bar at 1 or more. A failure is
  // reported, and the click is tried all the same.
  Check(WaitUntil([&] {
    return PaneText(otherLog).find(L"Обновление модема...") != std::wstring::npos &&
           SendMessageW(otherBar, PBM_GETPOS, 0, 0) >= 1;
  }, 300000), "the other copy writes the modem's flash");
  // The dialog comes to the front before the click, so the other window found in front later got
  // there afterwards. Windows also limits which processes may change the foreground window, and
  // the one in front may.
  SetForegroundWindow(dialog);
  PostMessageW(update, BM_CLICK, 0, 0);
  HWND box = nullptr;
  if (!Check(WaitUntil([&] { return (box = FindOwnedBox(dialog)) != nullptr; }, WAIT_MS), "the click shows a box")) return;
  Check(WindowText(GetDlgItem(box, 0xFFFF)) == OTHER_COPY_TEXT && GetDlgItem(box, IDYES) == nullptr,
        "the box says that another copy updates, and asks nothing: \"" + Utf8(WindowText(GetDlgItem(box, 0xFFFF))) + "\"");
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  WaitUntil([&] { return !IsWindow(box); }, WAIT_MS);
  DWORD self = 0;
  GetWindowThreadProcessId(dialog, &self);
  HWND front = nullptr;
  const bool inFront = WaitUntil([&] {
    front = GetForegroundWindow();
    // A box in front counts as its dialog, because GA_ROOTOWNER follows the owners up to the main
    // window.
    HWND root = front != nullptr ? GetAncestor(front, GA_ROOTOWNER) : nullptr;
    DWORD owner = 0;
    GetWindowThreadProcessId(root, &owner);
    const std::wstring caption = WindowText(root);
    // The caption has to end in the title, so it matches with or without a run's time before it.
    // With no window in front the caption gives no match and the wait goes on.
    return owner != self && caption.size() >= title.size() &&
           caption.compare(caption.size() - title.size(), title.size(), title) == 0;
  }, WAIT_MS);
  Check(inFront, "the other copy's window is brought to the front (\"" + Utf8(WindowText(front)) + "\")");
  Sleep(SETTLE_MS);
  Check(PaneText(log).empty() && IsWindowEnabled(update) && IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)),
        "this copy's log is empty and Update may be pressed again");
}

void CheckAccessibleNames(HWND dialog) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring bar = AccessibleName(GetDlgItem(dialog, IDC_PROGRESS));
  const std::wstring log = AccessibleName(GetDlgItem(dialog, IDC_LOG));
  Check(bar == L"Ход обновления", "a screen reader names the progress bar \"" + Utf8(bar) + "\"");
  Check(log == L"Журнал обновления", "a screen reader names the log pane \"" + Utf8(log) + "\"");
  // Uninitialises only after a successful initialisation, so the calls stay paired. The names are
  // copied strings by then, and AccessibleName has released its objects.
  if (SUCCEEDED(com)) CoUninitialize();
}

void CheckHighContrast(HWND dialog) {
  const HWND log = GetDlgItem(dialog, IDC_LOG);
  Picture picture;
  if (!Check(CaptureWindow(dialog, picture), "the dialog is captured from the screen")) return;
  const RECT pane = ChildRect(dialog, log);
  // Samples one point near the pane's lower right corner: a pane ending at 500, 300 is read at
  // 476, 296. The check holds as long as no text or scroll bar covers that point.
  const COLORREF background = picture.At(pane.right - 24, pane.bottom - 4);
  Check(background == GetSysColor(COLOR_WINDOW), "the log pane takes the system's window colour: " +
                                                     std::to_string(background) + " for " + std::to_string(GetSysColor(COLOR_WINDOW)));
  const std::wstring text = PaneText(log);
  const std::size_t marker = text.find(MARKER);
  // A log without a marker ends the checks here, with the background alone judged.
  if (marker == std::wstring::npos) return;
  const CHARFORMATA first = FormatAt(log, static_cast<LONG>(marker));
  // With the marker at 40, its colon is at 46 and this reads 48, the second character after it.
  // The log must reach that far.
  const CHARFORMATA after = FormatAt(log, static_cast<LONG>(marker + 8));
  Check((first.dwEffects & CFE_BOLD) != 0 && first.crTextColor == GetSysColor(COLOR_WINDOWTEXT),
        "the error marker is bold, in the system's text colour");
  Check((after.dwEffects & CFE_BOLD) == 0 && after.crTextColor == GetSysColor(COLOR_WINDOWTEXT),
        "the text after it is not bold, in the system's text colour");
  SelectRange(log, static_cast<LONG>(text.size()), static_cast<LONG>(text.size()));
  Sleep(SETTLE_MS);
}
