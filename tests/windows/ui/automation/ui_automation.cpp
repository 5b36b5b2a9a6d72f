// Drives the updater's dialog from a second process, as a user would, and
// checks what the user sees. Prints one line per check ("ok   ..." or
// "FAIL ..."), the log pane's text between "---- log ----" and "-------------"
// (UTF-8, CR and LF written \r and \n), and exits 0 when all checks hold.
// Other suites read "the run ends and Exit is enabled again (after N s)" and
// the log block: keep those lines as they are. The panes are read as the
// UTF-16 they hold, so the checks mean the same under every ANSI code page.
//
//   ui_automation.exe [--launch PROGRAM] [options]
//
//   --launch PROGRAM     start the program (ended by force if a check fails);
//                        without it, a running program's dialog is used
//   --quick              skip the start checks and the "No" answer
//   --expect-success     run the update; the log holds the success line and no
//                        error marker, and is black at 174 twips (at 96 DPI;
//                        elsewhere grown as the intro's text)
//   --expect-error TEXT  run the update; the log holds TEXT, and its first error
//                        marker is dark red at the log's height
//   --expect-log TEXT    run the update; the log holds TEXT (repeatable)
//   --expect-last-line TEXT  run the update; the log ends with TEXT and CR LF
//   --instant-run        the run is expected to end at once (a missing modem):
//                        the checks made while it runs are left out
//   --expect-progress P/H  after the run the bar is at P of the range 0..H;
//                        "full": at the end of a range of at least 1
//   --request KIND@WHEN  post a request to the program (repeatable): KIND is
//                        close (WM_CLOSE), ok or cancel (the IDOK or IDCANCEL
//                        command), quit (WM_QUIT to the dialog's thread) or
//                        update (the Update button's command); WHEN is box
//                        (while the confirmation is open), start (as the run
//                        starts), writing (as the first sectors are written)
//                        or late (as the last quarter is written). None ends
//                        the dialog or the run: the run reaches its end, the
//                        program still runs then, and a close during the run
//                        shows the refusal box (its OK is pressed)
//   --answer no          with requests at box: answer the confirmation "No";
//                        the held close, ok, cancel and quit then end the
//                        program, an update request leaves the dialog as it was
//   --expect-code-page N the Windows ANSI code page here (and so in the program
//                        this process starts) is N
//   --screenshot FILE    a BMP of the dialog after the run (or after the start
//                        checks when there is no run)
//   --end exit|enter|escape|close|none  how the dialog is ended (default exit:
//                        the Exit button; enter: the Enter key, which presses the
//                        default button; escape: a held Escape key; close: WM_CLOSE)
//   --expect-sockets-failure  the program shows string 103 instead of the dialog
//   --timeout SECONDS    the longest wait for the run to end (default 180)
//   --dpi-checks FILE    the layout, logo, captions and icon at the system's DPI
//                        (dpi_checks.h); the 96 DPI run writes FILE, the others
//                        compare with it
//   --screenshot-running FILE  a BMP of the dialog while the run writes, with
//                        the time left in its caption
//   --check-log-keeping FOLDER  the log pane's menu during the run, and after it
//                        copying, selecting and saving the log (into FOLDER, a
//                        Windows path), a failed save included (log_keeping_checks.h)
//   --screenshot-menu FILE  with --check-log-keeping: a BMP of the screen with the
//                        log pane's menu open during the run
//   --taskbar-record FILE  the simulator build's record of its taskbar button
//                        (LUMO_SIM_TASKBAR_LOG): progress during the run, then
//                        the end the run's verdict asks for
//   --background         the run ends while a window of this program is in front:
//                        with --taskbar-record, the button flashes
//   --probe              during the run, a probe message sent and one posted to the
//                        dialog every 2 ms: how long it takes to answer, printed
//   --selection-storm    during the run, the log pane's selection changed, dragged
//                        and its caret moved without a pause (run_extras.h)
//   --log-record FILE    after the run, the log holds exactly the lines the
//                        simulator build recorded (LUMO_SIM_LOG_RECORD, a Windows
//                        path), every character in its format
//   --question TEXT      during the run the worker asks a question that begins with
//                        TEXT: its box is checked
//                        and answered (--question-answer yes|no, default no);
//                        with --question-requests, close, OK, cancel, quit and
//                        log-off are sent while it is open
//   --expect-other-copy  another copy updates: the Update click says so in a box,
//                        asks nothing and brings the other copy to the front
//   --kill-at-writing    the program is killed once the writing has begun (it
//                        leaves the update lock abandoned); nothing else is checked
//   --expect-windows-version MAJOR.MINOR  the Windows version here (and so in the
//                        program) is that one, as Wine's setting gives it
//   --taskbar-created    the shell's "TaskbarButtonCreated" is sent to the dialog
//                        at the start, so that it asks the shell's taskbar list
//   --high-contrast      after the run, the panes in the system's colours and the
//                        log's marker bold (the simulator build's LUMO_SIM_HIGH_CONTRAST)
//
// Every run is watched from another thread (run_watch.h): the caption shows
// the run's time (the time since it began, then also the time left) before
// the title, and the title alone after it. The figures of the probes and of
// the time left against the run's true end are printed as "figure: ..." lines.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "check_report.h"
#include "dpi_checks.h"
#include "log_keeping_checks.h"
#include "resources/resource_ids.h"
#include "run_extras.h"
#include "run_watch.h"
#include "window_probe.h"

namespace {

const wchar_t TITLE[] = L"Lumo Tarvel Update Utility, Версия 1.1 от 16 декабря 2010 года";
const wchar_t CONFIRM_CAPTION[] = L"Внимание! Обновление модема Lumo Tarvel";
const wchar_t CONFIRM_TEXT[] =
    L"Не прерывайте процесс обновления модема: не вынимайте модем из компьютера до окончания "
    L"работы программы и не останавливайте работу программы. Если вы работаете на ноутбуке, "
    L"убедитесь в достаточном запасе энергии батарей.\r\n\r\nГотовы начать обновление?";
const wchar_t REFUSED_CAPTION[] = L"Внимание";
const wchar_t REFUSED_TEXT[] = L"Дождитесь завершения процесса обновления микропрограммы!";
const wchar_t SOCKETS_TEXT[] = L"Windows sockets initialization failed.";
const wchar_t INTRO_TEXT[] =
    L"Программа обновления модема Lumo Tarvel для\r\nработы с интернет-центрами Velto Solvanta\r\n\r\n"
    L"Вставьте модем Lumo Tarvel в компьютер. Дождитесь, пока установится\r\nпрограмма Lumo Access "
    L"(если она еще не установлена) и в ней будет\r\nобнаружен модем. После этого нажмите кнопку "
    L"\"Обновить модем\".";
const wchar_t SUCCESS_LINE[] = L"Модем успешно обновлен.\r\n";
const wchar_t WRITING_LINE[] = L"Обновление модема...\r\n";
const wchar_t VERIFYING_LINE[] = L"Проверка обновления...\r\n";
const wchar_t MARKER[] = L"ОШИБКА:";

constexpr COLORREF TITLE_BLUE = RGB(0, 82, 155);
constexpr COLORREF PANE_GREY = RGB(230, 230, 230);
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF MARKER_RED = RGB(160, 0, 0);
constexpr LPARAM FIRST_ESCAPE_DOWN = 0x00010001;
constexpr LPARAM REPEATED_ESCAPE_DOWN = 0x40010001;
constexpr LPARAM ESCAPE_UP = static_cast<LPARAM>(0xC0010001u);
constexpr DWORD SHORT_WAIT_MS = 5000;
constexpr DWORD SETTLE_MS = 400;

// What another program (or the system) may send the dialog, and when.
enum class RequestKind { Close, Ok, Cancel, Quit, Update };
enum class Moment { Box, Start, Writing, Late };

struct Request {
  RequestKind kind;
  Moment when;
  std::wstring name;  // as given, KIND@WHEN
};

struct Options {
  std::wstring launch;
  bool quick = false;
  bool run = false;
  bool expectSuccess = false;
  std::vector<std::wstring> expectError;
  std::vector<std::wstring> expectLog;
  std::wstring expectLastLine;
  std::vector<Request> requests;
  bool answerNo = false;
  UINT expectCodePage = 0;
  std::wstring expectProgress;
  std::wstring screenshot;
  std::wstring end = L"exit";
  bool expectSocketsFailure = false;
  bool instantRun = false;
  DWORD runTimeoutMs = 180000;
  std::wstring dpiChecks;
  std::wstring runningScreenshot;
  std::wstring logKeepingFolder;
  std::wstring menuScreenshot;
  std::wstring taskbarRecord;
  bool background = false;
  bool probe = false;
  bool selectionStorm = false;
  std::wstring logRecord;
  std::wstring question;
  std::wstring questionAnswer = L"no";
  bool questionRequests = false;
  bool expectOtherCopy = false;
  bool killAtWriting = false;
  bool highContrast = false;
  std::wstring windowsVersion;
  bool taskbarCreated = false;
};

std::string Hex(COLORREF colour) {
  char text[32];
  std::snprintf(text, sizeof text, "RGB(%u,%u,%u)", GetRValue(colour), GetGValue(colour), GetBValue(colour));
  return text;
}

std::string Shown(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// The time since started, in seconds.
std::string Seconds(ULONGLONG started) {
  return std::to_string(static_cast<double>(GetTickCount64() - started) / 1000.0);
}

bool Usage(const char* why) {
  std::fprintf(stderr, "ui_automation: %s (see the head of ui_automation.cpp)\n", why);
  return false;
}

bool ParseRequest(const std::wstring& text, Request& request) {
  const std::size_t at = text.find(L'@');
  if (at == std::wstring::npos) return false;
  const std::wstring kind = text.substr(0, at);
  const std::wstring when = text.substr(at + 1);
  const struct { const wchar_t* name; RequestKind kind; } kinds[] = {
      {L"close", RequestKind::Close}, {L"ok", RequestKind::Ok}, {L"cancel", RequestKind::Cancel},
      {L"quit", RequestKind::Quit}, {L"update", RequestKind::Update}};
  const struct { const wchar_t* name; Moment when; } moments[] = {
      {L"box", Moment::Box}, {L"start", Moment::Start}, {L"writing", Moment::Writing}, {L"late", Moment::Late}};
  bool kindKnown = false;
  bool whenKnown = false;
  for (const auto& k : kinds) {
    if (kind != k.name) continue;
    request.kind = k.kind;
    kindKnown = true;
  }
  for (const auto& m : moments) {
    if (when != m.name) continue;
    request.when = m.when;
    whenKnown = true;
  }
  request.name = text;
  return kindKnown && whenKnown;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == L"--quick") {
      options.quick = true;
    } else if (option == L"--expect-success") {
      options.expectSuccess = options.run = true;
    } else if (option == L"--instant-run") {
      options.instantRun = true;
    } else if (option == L"--expect-sockets-failure") {
      options.expectSocketsFailure = true;
    } else if (option == L"--background") {
      options.background = true;
    } else if (option == L"--probe") {
      options.probe = true;
    } else if (option == L"--selection-storm") {
      options.selectionStorm = true;
    } else if (option == L"--question-requests") {
      options.questionRequests = true;
    } else if (option == L"--expect-other-copy") {
      options.expectOtherCopy = true;
    } else if (option == L"--kill-at-writing") {
      options.killAtWriting = options.run = true;
    } else if (option == L"--high-contrast") {
      options.highContrast = true;
    } else if (option == L"--taskbar-created") {
      options.taskbarCreated = true;
    } else if (!hasValue) {
      return Usage("unknown option or missing value");
    } else if (option == L"--launch") {
      options.launch = argv[++i];
    } else if (option == L"--expect-error") {
      options.expectError.push_back(argv[++i]);
      options.run = true;
    } else if (option == L"--expect-log") {
      options.expectLog.push_back(argv[++i]);
      options.run = true;
    } else if (option == L"--expect-last-line") {
      options.expectLastLine = argv[++i];
      options.run = true;
    } else if (option == L"--request") {
      Request request;
      if (!ParseRequest(argv[++i], request)) return Usage("--request takes KIND@WHEN");
      options.requests.push_back(request);
    } else if (option == L"--answer") {
      const std::wstring answer = argv[++i];
      if (answer != L"yes" && answer != L"no") return Usage("--answer takes yes or no");
      options.answerNo = answer == L"no";
    } else if (option == L"--expect-code-page") {
      options.expectCodePage = static_cast<UINT>(_wtoi(argv[++i]));
    } else if (option == L"--expect-progress") {
      options.expectProgress = argv[++i];
    } else if (option == L"--screenshot") {
      options.screenshot = argv[++i];
    } else if (option == L"--end") {
      options.end = argv[++i];
      if (options.end != L"exit" && options.end != L"enter" && options.end != L"escape" &&
          options.end != L"close" && options.end != L"none")
        return Usage("--end takes exit, enter, escape, close or none");
    } else if (option == L"--dpi-checks") {
      options.dpiChecks = argv[++i];
    } else if (option == L"--screenshot-running") {
      options.runningScreenshot = argv[++i];
    } else if (option == L"--check-log-keeping") {
      options.logKeepingFolder = argv[++i];
    } else if (option == L"--screenshot-menu") {
      options.menuScreenshot = argv[++i];
    } else if (option == L"--taskbar-record") {
      options.taskbarRecord = argv[++i];
    } else if (option == L"--expect-windows-version") {
      options.windowsVersion = argv[++i];
    } else if (option == L"--log-record") {
      options.logRecord = argv[++i];
    } else if (option == L"--question") {
      options.question = argv[++i];
    } else if (option == L"--question-answer") {
      options.questionAnswer = argv[++i];
      if (options.questionAnswer != L"yes" && options.questionAnswer != L"no") return Usage("--question-answer takes yes or no");
    } else if (option == L"--timeout") {
      options.runTimeoutMs = static_cast<DWORD>(_wtoi(argv[++i])) * 1000;
    } else {
      return Usage("unknown option");
    }
  }
  if (options.answerNo && options.run) return Usage("--answer no runs no update");
  return true;
}

// The program under test, when this process started it.
struct Program {
  PROCESS_INFORMATION process{};
  bool started = false;

  bool Launch(const std::wstring& path) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + path + L"\"";
    started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process) != FALSE;
    return started;
  }
  DWORD Id() const { return started ? process.dwProcessId : 0; }
  // True when it ended within the time; exitCode then holds its code.
  bool WaitEnd(DWORD timeoutMs, DWORD& exitCode) const {
    if (!started) return false;
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
    GetExitCodeProcess(process.hProcess, &exitCode);
    return true;
  }
  bool Running() const { return started && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
  void Kill() const {
    if (started && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
  }
};

struct Dialog {
  HWND window = nullptr;
  HWND progress = nullptr;
  HWND update = nullptr;
  HWND exit = nullptr;
  HWND log = nullptr;
  HWND intro = nullptr;
  HWND upperPanel = nullptr;
  HWND lowerPanel = nullptr;

  bool Bind(HWND dialog) {
    window = dialog;
    progress = GetDlgItem(dialog, IDC_PROGRESS);
    update = GetDlgItem(dialog, IDC_UPDATE);
    exit = GetDlgItem(dialog, IDCANCEL);
    log = GetDlgItem(dialog, IDC_LOG);
    intro = GetDlgItem(dialog, IDC_INTRO);
    upperPanel = GetDlgItem(dialog, IDC_UPPER_PANEL);
    lowerPanel = GetDlgItem(dialog, IDC_LOWER_PANEL);
    return progress && update && exit && log && intro && upperPanel && lowerPanel;
  }
  bool Alive() const { return IsWindow(window) && IsWindowVisible(window); }
};

// A box owned by the dialog, its text and its buttons.
struct Box {
  HWND window = nullptr;
  std::wstring caption;
  std::wstring text;
  bool Has(int button) const { return GetDlgItem(window, button) != nullptr; }
};

bool WaitBox(HWND owner, Box& box) {
  const bool shown = WaitUntil([&] { return (box.window = FindOwnedBox(owner)) != nullptr; }, SHORT_WAIT_MS);
  if (!shown) return false;
  box.caption = WindowText(box.window);
  box.text = WindowText(GetDlgItem(box.window, 0xFFFF));
  return true;
}

bool Press(const Box& box, int button) {
  PostMessageW(GetDlgItem(box.window, button), BM_CLICK, 0, 0);
  return WaitUntil([&] { return !IsWindow(box.window); }, SHORT_WAIT_MS);
}

bool SameFormat(const CHARFORMATA& format, bool bold, LONG height, COLORREF colour) {
  const bool isBold = (format.dwEffects & CFE_BOLD) != 0;
  const bool autoColour = (format.dwEffects & CFE_AUTOCOLOR) != 0;
  return isBold == bold && format.yHeight == height && !autoColour && format.crTextColor == colour;
}

std::string Describe(const CHARFORMATA& format) {
  char text[96];
  std::snprintf(text, sizeof text, "bold %d, %ld twips, %s%s", (format.dwEffects & CFE_BOLD) ? 1 : 0,
                format.yHeight, Hex(format.crTextColor).c_str(),
                (format.dwEffects & CFE_AUTOCOLOR) ? " (auto colour)" : "");
  return text;
}

bool AnswersQueryEndSession(HWND window) {
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF), SMTO_ABORTIFHUNG, SHORT_WAIT_MS, &answer);
  return answer != 0;
}

void CheckIntro(const Dialog& dialog) {
  const std::wstring intro = PaneText(dialog.intro);
  Check(intro == INTRO_TEXT, "the intro pane holds the 287 characters of the instructions (" +
                                 std::to_string(intro.size()) + " read: \"" + Utf8(intro.substr(0, 27)) + "...\")");
  struct Expected {
    LONG position;
    bool bold;
    LONG height;
    COLORREF colour;
    bool checkColour;
  };
  // The gap is sampled on the empty line's own line break, 88 and 89.
  const Expected expected[] = {
      {0, true, 230, TITLE_BLUE, true},   {42, true, 230, TITLE_BLUE, true},
      {85, true, 230, TITLE_BLUE, true},  {88, false, 80, 0, false},
      {89, false, 80, 0, false},  {90, false, 175, RGB(0, 0, 0), true},
      {200, false, 175, RGB(0, 0, 0), true}, {286, false, 175, RGB(0, 0, 0), true},
  };
  for (const Expected& e : expected) {
    const CHARFORMATA format = FormatAt(dialog.intro, e.position);
    const bool holds = e.checkColour ? SameFormat(format, e.bold, e.height, e.colour) : format.yHeight == e.height;
    Check(holds, "intro format at " + std::to_string(e.position) + ": " + Describe(format));
  }
  SelectRange(dialog.intro, 0, 0);
}

void CheckColours(const Dialog& dialog) {
  Picture picture;
  if (!Check(CaptureWindow(dialog.window, picture), "the dialog is captured from the screen")) return;
  const RECT upper = ChildRect(dialog.window, dialog.upperPanel);
  const RECT intro = ChildRect(dialog.window, dialog.intro);
  const RECT log = ChildRect(dialog.window, dialog.log);
  const RECT lower = ChildRect(dialog.window, dialog.lowerPanel);
  const RECT exit = ChildRect(dialog.window, dialog.exit);
  const int midY = (upper.top + upper.bottom) / 2;
  const COLORREF panel = picture.At((upper.left + intro.left) / 2, midY);
  Check(panel == PANE_GREY, "the upper panel beside the intro pane is light grey: " + Hex(panel));
  const COLORREF lowerPanel = picture.At((lower.left + log.left) / 2, (log.top + log.bottom) / 2);
  Check(lowerPanel == PANE_GREY, "the lower panel beside the log pane is light grey: " + Hex(lowerPanel));
  const COLORREF pane = picture.At((log.left + log.right) / 2, (log.top + log.bottom) / 2);
  Check(pane == PANE_GREY, "the empty log pane is light grey: " + Hex(pane));
  const COLORREF introCorner = picture.At(intro.right - 24, intro.bottom - 3);
  Check(introCorner == PANE_GREY, "the intro pane's background is light grey: " + Hex(introCorner));
  const COLORREF background = picture.At(lower.left + 2, (lower.bottom + exit.top) / 2);
  Check(background == WHITE, "the dialog's background is white: " + Hex(background));
}

void CheckStart(const Dialog& dialog) {
  Check(WindowText(dialog.window) == TITLE, "the title reads \"" + Utf8(WindowText(dialog.window)) + "\"");
  Check(IsWindowEnabled(dialog.update) && IsWindowEnabled(dialog.exit), "Update and Exit are enabled");
  Check(FocusOf(dialog.window) == dialog.exit, "the focus is on Exit");
  const LRESULT defaultId = SendMessageW(dialog.window, DM_GETDEFID, 0, 0);
  Check(HIWORD(defaultId) == DC_HASDEFID && LOWORD(defaultId) == IDCANCEL, "Exit is the default button");
  const ProgressState bar = Progress(dialog.progress);
  Check(bar.position == 0, "the progress bar is at its start");
  Check(PaneText(dialog.log).empty(), "the log pane is empty");
  CheckIntro(dialog);
  CheckColours(dialog);
  CheckAccessibleNames(dialog.window);
  Check(AnswersQueryEndSession(dialog.window), "log-off is not refused before a run");

  // A whole press: its first key-down, which the dialog swallows, and its
  // key-up, which passes on and does nothing.
  PostMessageW(dialog.exit, WM_KEYDOWN, VK_ESCAPE, FIRST_ESCAPE_DOWN);
  PostMessageW(dialog.exit, WM_KEYUP, VK_ESCAPE, ESCAPE_UP);
  Sleep(SETTLE_MS);
  Check(dialog.Alive(), "a single Escape press, down and up, is swallowed");
}

bool CheckConfirmation(const Dialog& dialog, Box& box) {
  PostMessageW(dialog.update, BM_CLICK, 0, 0);
  if (!Check(WaitBox(dialog.window, box), "Update asks for confirmation in a box owned by the dialog")) return false;
  Check(box.caption == CONFIRM_CAPTION, "the confirmation's caption: \"" + Utf8(box.caption) + "\"");
  Check(box.text == CONFIRM_TEXT, "the confirmation's text: \"" + Utf8(box.text.substr(0, 40)) + "...\"");
  Check(box.Has(IDYES) && box.Has(IDNO) && !box.Has(IDOK) && !box.Has(IDCANCEL),
        "the confirmation offers Yes and No only");
  return true;
}

void CheckAnswerNo(const Dialog& dialog) {
  Box box;
  if (!CheckConfirmation(dialog, box)) return;
  Check(Press(box, IDNO), "No closes the confirmation");
  Sleep(SETTLE_MS);
  Check(IsWindowEnabled(dialog.update) && IsWindowEnabled(dialog.exit), "after No both buttons are enabled");
  Check(PaneText(dialog.log).empty() && Progress(dialog.progress).position == 0,
        "after No the log and the progress bar are untouched");
}

bool WorkerRuns(const Dialog& dialog) { return dialog.Alive() && !IsWindowEnabled(dialog.exit); }

const char* KindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::Close: return "close";
    case RequestKind::Ok: return "ok";
    case RequestKind::Cancel: return "cancel";
    case RequestKind::Quit: return "quit";
    case RequestKind::Update: return "update";
  }
  return "?";
}

void Post(const Dialog& dialog, RequestKind kind) {
  switch (kind) {
    case RequestKind::Close:
      PostMessageW(dialog.window, WM_CLOSE, 0, 0);
      break;
    case RequestKind::Ok:
      PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      break;
    case RequestKind::Cancel:
      PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(dialog.exit));
      break;
    case RequestKind::Quit:
      PostThreadMessageW(GetWindowThreadProcessId(dialog.window, nullptr), WM_QUIT, 0, 0);
      break;
    case RequestKind::Update:
      PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDC_UPDATE, BN_CLICKED), reinterpret_cast<LPARAM>(dialog.update));
      break;
  }
}

// The requests due at a moment: posted, and named for the checks.
std::string PostRequests(const Dialog& dialog, const Options& options, Moment when, bool& close) {
  std::string names;
  close = false;
  for (const Request& request : options.requests) {
    if (request.when != when) continue;
    Post(dialog, request.kind);
    close = close || request.kind == RequestKind::Close;
    names += (names.empty() ? "" : ", ") + Utf8(request.name);
  }
  return names;
}

// A close during the run: refused with the information box, whose OK goes.
void ExpectRefusal(const Dialog& dialog, const std::string& why) {
  Box box;
  if (!Check(WaitBox(dialog.window, box), why + ": a close during the run shows a box")) return;
  Check(box.caption == REFUSED_CAPTION && box.text == REFUSED_TEXT,
        why + ": the box says \"" + Utf8(box.caption) + ": " + Utf8(box.text) + "\"");
  Check(box.Has(IDOK) && !box.Has(IDCANCEL) && !box.Has(IDYES), why + ": the box has an OK button only");
  Check(Press(box, IDOK), why + ": OK closes the box");
}

// While the confirmation is open: the requests at box, which neither end the
// dialog nor close the box or open a second one.
void PostRequestsToTheBox(const Dialog& dialog, const Options& options, const Box& box, const Program& program) {
  bool close = false;
  const std::string names = PostRequests(dialog, options, Moment::Box, close);
  if (names.empty()) return;
  Sleep(SETTLE_MS);
  const bool stays = IsWindow(box.window) && IsWindowVisible(box.window) && dialog.Alive() &&
                     (!program.started || program.Running());
  Check(stays, "the confirmation and the dialog stay after " + names + " while the box is open");
  const std::size_t boxes = OwnedBoxes(dialog.window).size();
  Check(boxes == 1, "the confirmation is the only box open (" + std::to_string(boxes) + ")");
}

bool StartRun(const Dialog& dialog, const Options& options, const Program& program, RunWatch& watch) {
  Box box;
  if (!CheckConfirmation(dialog, box)) return false;
  PostRequestsToTheBox(dialog, options, box, program);
  watch.Start(options.probe);
  if (!Check(Press(box, IDYES), "Yes closes the confirmation")) return false;
  if (options.instantRun) return Check(WaitUntil([&] { return !IsWindowEnabled(dialog.update); }, SHORT_WAIT_MS), "Yes disables Update");
  const bool disabled = WaitUntil([&] { return !IsWindowEnabled(dialog.update) && !IsWindowEnabled(dialog.exit); }, SHORT_WAIT_MS);
  if (!Check(disabled, "Yes disables Update and Exit")) return false;
  // A close held while the box was open meets the run.
  for (const Request& request : options.requests) {
    if (request.when == Moment::Box && request.kind == RequestKind::Close) {
      ExpectRefusal(dialog, "the close held during the confirmation");
      break;
    }
  }
  return true;
}

// With "No": the held requests act in the dialog as it was before the click.
void AnswerNoWithRequests(const Dialog& dialog, const Options& options, const Program& program) {
  Box box;
  if (!CheckConfirmation(dialog, box)) return;
  PostRequestsToTheBox(dialog, options, box, program);
  if (!Check(Press(box, IDNO), "No closes the confirmation")) return;
  std::string ending;
  for (const Request& request : options.requests) {
    if (request.when == Moment::Box && request.kind != RequestKind::Update)
      ending += (ending.empty() ? "" : ", ") + std::string(KindName(request.kind));
  }
  if (!ending.empty()) {
    DWORD code = 0;
    const bool ended = program.WaitEnd(SHORT_WAIT_MS, code);
    Check(ended && code == 0, "after No the held " + ending + " ends the dialog and the program exits with 0" +
                                  (ended ? " (" + std::to_string(code) + ")" : ""));
    return;
  }
  Sleep(SETTLE_MS);
  Check(dialog.Alive() && IsWindowEnabled(dialog.update) && IsWindowEnabled(dialog.exit) && FindOwnedBox(dialog.window) == nullptr,
        "after No the dialog is as it was: both buttons enabled, no box");
  Check(PaneText(dialog.log).empty() && Progress(dialog.progress).position == 0,
        "after No the log and the progress bar are untouched");
}

// The moments of a run, as the dialog shows them. The writing steps the bar
// between pauses; the read-back steps it as fast as the flash reads, so that
// the dialog takes a request posted then only after those steps, when the
// worker may have finished (and the request would rightly end the dialog).
bool Reached(const Dialog& dialog, Moment when) {
  if (when == Moment::Start || when == Moment::Box) return true;
  const std::wstring log = PaneText(dialog.log);
  const bool writing = log.find(WRITING_LINE) != std::wstring::npos && log.find(VERIFYING_LINE) == std::wstring::npos;
  const ProgressState bar = Progress(dialog.progress);
  if (!writing || bar.high <= 1 || bar.position < 1) return false;
  return when == Moment::Writing || bar.position * 4 >= bar.high * 3;
}

const char* MomentName(Moment when) {
  switch (when) {
    case Moment::Box: return "box";
    case Moment::Start: return "start";
    case Moment::Writing: return "writing";
    case Moment::Late: return "late";
  }
  return "?";
}

bool HasRequestsDuringTheRun(const Options& options) {
  for (const Request& request : options.requests) {
    if (request.when != Moment::Box) return true;
  }
  return false;
}

// The requests at the moments of the run, in the run's order.
void PostRequestsDuringTheRun(const Dialog& dialog, const Options& options, const Program& program, ULONGLONG started) {
  for (const Moment when : {Moment::Start, Moment::Writing, Moment::Late}) {
    bool due = false;
    for (const Request& request : options.requests) due = due || request.when == when;
    if (!due) continue;
    const std::string at = std::string("at ") + MomentName(when);
    const bool reached = WaitUntil([&] { return Reached(dialog, when) || !WorkerRuns(dialog); }, options.runTimeoutMs) && WorkerRuns(dialog);
    if (!Check(reached, "the run reaches the moment of the requests " + at + " (" + Seconds(started) + " s into it)")) return;
    bool close = false;
    const std::string names = PostRequests(dialog, options, when, close);
    // Posted while the worker ran: the dialog takes them within a few
    // milliseconds, long before the run can end.
    Check(WorkerRuns(dialog), names + " came during the run (" + Seconds(started) + " s into it)");
    if (close) ExpectRefusal(dialog, "the close " + at);
    Sleep(SETTLE_MS);
    const bool goesOn = dialog.Alive() && (!program.started || program.Running()) && FindOwnedBox(dialog.window) == nullptr;
    Check(goesOn, "the dialog goes on after " + names + " (no box)");
  }
}

void CheckRunRefusesEnding(const Dialog& dialog) {
  Check(!AnswersQueryEndSession(dialog.window), "log-off and shutdown are refused during the run");
  PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(dialog.exit));
  PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  PostMessageW(dialog.exit, WM_KEYDOWN, VK_ESCAPE, REPEATED_ESCAPE_DOWN);
  Sleep(SETTLE_MS);
  Check(dialog.Alive(), "cancel and OK commands and a held Escape do not end the dialog during the run");

  PostMessageW(dialog.window, WM_CLOSE, 0, 0);
  ExpectRefusal(dialog, "the run");
  Check(dialog.Alive(), "the dialog stays after the refused close");
}

bool HasText(const std::wstring& log, const std::wstring& text) { return log.find(text) != std::wstring::npos; }

// The log's text height: 174 twips at 96 DPI, grown with the dialog as the
// intro's body (175 twips there) has grown.
LONG LogHeight(const Dialog& dialog) {
  const LONG introBody = FormatAt(dialog.intro, 200).yHeight;
  SelectRange(dialog.intro, 0, 0);
  return introBody == 175 ? 174 : MulDiv(174, introBody, 175);
}

bool NearHeight(LONG height, LONG expected) { return height >= expected - 1 && height <= expected + 1; }

// The high-contrast colours are checked apart (CheckHighContrast).
void CheckLogFormats(const Dialog& dialog, const std::wstring& log, bool highContrast) {
  if (highContrast) return;
  const LONG height = LogHeight(dialog);
  const std::size_t marker = log.find(MARKER);
  if (marker == std::wstring::npos) {
    for (const std::size_t at : {std::size_t{0}, log.size() / 2, log.size() - 1}) {
      const CHARFORMATA format = FormatAt(dialog.log, static_cast<LONG>(at));
      Check(NearHeight(format.yHeight, height) && !(format.dwEffects & CFE_AUTOCOLOR) && format.crTextColor == RGB(0, 0, 0),
            "log format at " + std::to_string(at) + ": " + Describe(format));
    }
  } else {
    const auto first = static_cast<LONG>(marker);
    const CHARFORMATA start = FormatAt(dialog.log, first);
    const CHARFORMATA last = FormatAt(dialog.log, first + 6);
    Check(NearHeight(start.yHeight, height) && start.crTextColor == MARKER_RED && !(start.dwEffects & CFE_AUTOCOLOR),
          "the first marker begins dark red at the log's height: " + Describe(start));
    Check(NearHeight(last.yHeight, height) && last.crTextColor == MARKER_RED && !(last.dwEffects & CFE_AUTOCOLOR),
          "the first marker ends dark red at the log's height: " + Describe(last));
    const CHARFORMATA after = FormatAt(dialog.log, first + 7);
    Check(after.crTextColor != MARKER_RED || (after.dwEffects & CFE_AUTOCOLOR), "the text after the marker is not red: " + Describe(after));
    if (first > 0) {
      const CHARFORMATA before = FormatAt(dialog.log, first - 1);
      Check(before.crTextColor != MARKER_RED || (before.dwEffects & CFE_AUTOCOLOR), "the text before the marker is not red: " + Describe(before));
    }
    const std::size_t second = log.find(MARKER, marker + 1);
    if (second != std::wstring::npos) {
      const CHARFORMATA other = FormatAt(dialog.log, static_cast<LONG>(second));
      Check(other.crTextColor != MARKER_RED || (other.dwEffects & CFE_AUTOCOLOR), "a later marker is not coloured: " + Describe(other));
    }
  }
  SelectRange(dialog.log, static_cast<LONG>(log.size()), static_cast<LONG>(log.size()));
}

// The worker's last word is sent and the progress is posted, so the dialog
// can take the end of the run (and answer this probe) before its last posted
// steps: the bar is read once the dialog has had time to take them.
void CheckProgress(const Dialog& dialog, const std::wstring& expected) {
  Sleep(SETTLE_MS);
  const ProgressState bar = Progress(dialog.progress);
  const std::string shown = std::to_string(bar.position) + " of " + std::to_string(bar.low) + ".." + std::to_string(bar.high);
  if (expected == L"full") {
    Check(bar.low == 0 && bar.high >= 1 && bar.position == bar.high, "the progress bar is full: " + shown);
    return;
  }
  int position = -1;
  int high = -1;
  swscanf(expected.c_str(), L"%d/%d", &position, &high);
  Check(bar.low == 0 && bar.high == high && bar.position == position, "the progress bar is at " + Utf8(expected) + ": " + shown);
}

void CheckVerdict(const Dialog& dialog, const Options& options) {
  const std::wstring log = PaneText(dialog.log);
  std::printf("---- log ----\n%s\n-------------\n", Shown(log).c_str());
  if (options.expectSuccess) {
    Check(HasText(log, SUCCESS_LINE), "the log reports the modem updated");
    Check(!HasText(log, MARKER), "the log holds no error marker");
  }
  for (const std::wstring& text : options.expectError) {
    Check(HasText(log, MARKER), "the log holds an error marker");
    Check(HasText(log, text), "the log holds \"" + Shown(text) + "\"");
  }
  for (const std::wstring& text : options.expectLog) Check(HasText(log, text), "the log holds \"" + Shown(text) + "\"");
  if (!options.expectLastLine.empty()) {
    const std::wstring last = options.expectLastLine + L"\r\n";
    const bool ends = log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0;
    Check(ends, "the log ends with \"" + Shown(last.substr(0, 40)) + "...\"");
  }
  if (!log.empty()) CheckLogFormats(dialog, log, options.highContrast);
  if (!options.expectProgress.empty()) CheckProgress(dialog, options.expectProgress);
}

void Screenshot(const Dialog& dialog, const std::wstring& path) {
  Picture picture;
  Check(CaptureWindow(dialog.window, picture) && SaveBmp(picture, path), "the screenshot is saved as " + Utf8(path));
}

void EndDialog(const Dialog& dialog, const Options& options, const Program& program) {
  if (options.end == L"none") return;
  if (options.end == L"exit") PostMessageW(dialog.exit, BM_CLICK, 0, 0);
  if (options.end == L"close") PostMessageW(dialog.window, WM_CLOSE, 0, 0);
  if (options.end == L"enter") PostMessageW(FocusOf(dialog.window) ? FocusOf(dialog.window) : dialog.window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  if (options.end == L"escape") {
    // The first key-down is swallowed; the repeated ones reach the dialog.
    PostMessageW(dialog.exit, WM_KEYDOWN, VK_ESCAPE, FIRST_ESCAPE_DOWN);
    PostMessageW(dialog.exit, WM_KEYDOWN, VK_ESCAPE, REPEATED_ESCAPE_DOWN);
  }
  const std::string how = "the dialog ends by " + Utf8(options.end);
  if (program.started) {
    DWORD code = 0;
    const bool ended = program.WaitEnd(SHORT_WAIT_MS, code);
    Check(ended && code == 0, how + " and the program exits with 0" + (ended ? " (" + std::to_string(code) + ")" : ""));
  } else {
    Check(WaitUntil([&] { return !IsWindow(dialog.window); }, SHORT_WAIT_MS), how);
  }
}

// A window of this program in front of the dialog, from a thread of its own
// that keeps it answering.
class FrontWindow {
 public:
  FrontWindow() {
    thread_ = std::thread([this] {
      threadId_ = GetCurrentThreadId();
      window_ = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"ui_automation in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                10, 10, 240, 90, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (window_ != nullptr) SetForegroundWindow(window_);
      ready_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (window_ != nullptr) DestroyWindow(window_);
    });
    WaitUntil([this] { return ready_.load(); }, SHORT_WAIT_MS);
  }
  ~FrontWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  FrontWindow(const FrontWindow&) = delete;
  FrontWindow& operator=(const FrontWindow&) = delete;

  bool InFront() const { return window_ != nullptr && GetForegroundWindow() == window_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

// The caption during and after the run, from the watch's samples.
void CheckRunTime(const Dialog& dialog, const Options& options, const RunWatch& watch) {
  bool timed = false;
  bool left = false;
  bool backwards = false;
  int lastElapsed = -1;
  std::wstring odd;
  for (const CaptionSample& sample : watch.Captions()) {
    if (sample.caption == TITLE) continue;
    const ShownRunTime shown = ReadRunTime(sample.caption, TITLE);
    if (!shown.timed) {
      if (odd.empty()) odd = sample.caption;
      continue;
    }
    timed = true;
    left = left || shown.leftS >= 0;
    backwards = backwards || shown.elapsedS < lastElapsed;
    lastElapsed = shown.elapsedS;
  }
  Check(odd.empty(), "the caption shows the title, or the run's time before it" +
                         (odd.empty() ? std::string() : ": \"" + Utf8(odd) + "\""));
  if (!options.instantRun) {
    Check(timed, "during the run the caption shows the time since it began");
    Check(left, "once the writing has begun the caption shows the time left");
    const double end = watch.EndS();
    Check(!backwards && end > 0 && lastElapsed >= static_cast<int>(end) - 2,
          "the elapsed time shown counts up with the run: " + std::to_string(lastElapsed) + " s shown last, of " +
              std::to_string(end) + " s");
  }
  Check(WindowText(dialog.window) == TITLE, "after the run the caption is the title again: \"" + Utf8(WindowText(dialog.window)) + "\"");
}

std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::FILE* in = _wfopen(path.c_str(), L"r");
  if (in == nullptr) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  std::fclose(in);
  return lines;
}

// The taskbar button through the run: progress from the first post on, never
// past its range and rising between the bar's resets, then the end once, and
// a flash only when the run ended out of sight.
void CheckTaskbarRecord(const Options& options, const std::string& end) {
  const std::vector<std::string> lines = Lines(options.taskbarRecord);
  std::size_t progress = 0;
  std::size_t ends = 0;
  bool ordered = true;
  bool flashed = false;
  bool afterEnd = false;
  int previous = 0;
  std::string first;
  for (const std::string& line : lines) {
    int done = 0;
    int total = 0;
    if (std::sscanf(line.c_str(), "progress %d/%d", &done, &total) == 2) {
      if (first.empty()) first = line;
      ++progress;
      ordered = ordered && !afterEnd && total >= 1 && done >= 0 && done <= total && (done >= previous || done == 0);
      previous = done;
    } else if (line == "clear" || line == "error") {
      ++ends;
      ordered = ordered && line == end;
      afterEnd = true;
    } else if (line == "flash") {
      flashed = true;
      ordered = ordered && afterEnd;
    } else if (line != "created") {
      ordered = false;
    }
  }
  Check(progress > 2 && first == "progress 0/1", "the taskbar button shows the progress during the run (" + std::to_string(progress) +
                                                     " changes, the first \"" + first + "\")");
  Check(ordered && ends == 1, "the button's progress rises within its range, and the run's end shows once, as \"" + end + "\"");
  Check(flashed == options.background, std::string("the button flashes ") +
                                           (options.background ? "when the run ends out of sight" : "only when the run ends out of sight") +
                                           (flashed ? " (it flashed)" : " (it did not flash)"));
}

bool CaptionShowsTimeLeft(const Dialog& dialog) { return ReadRunTime(WindowText(dialog.window), TITLE).leftS >= 0; }

// What is looked at while the run goes on, before the requests or the
// refusal: the dialog as it runs, and the log pane's menu.
void LookDuringTheRun(const Dialog& dialog, const Options& options) {
  if (options.runningScreenshot.empty() && options.logKeepingFolder.empty()) return;
  const bool writing = WaitUntil([&] { return (Reached(dialog, Moment::Writing) && CaptionShowsTimeLeft(dialog)) || !WorkerRuns(dialog); },
                                 options.runTimeoutMs) && WorkerRuns(dialog);
  if (!Check(writing, "the run writes and the caption shows the time left")) return;
  if (!options.runningScreenshot.empty()) Screenshot(dialog, options.runningScreenshot);
  if (!options.logKeepingFolder.empty()) CheckLogMenuDuringRun(dialog.window, options.menuScreenshot);
}

// The program file's name without folder and extension.
std::wstring ProgramName(const std::wstring& path) {
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  return name.substr(0, name.find_last_of(L'.'));
}

void CheckSocketsFailure(const Options& options, const Program& program) {
  HWND box = nullptr;
  const bool shown = WaitUntil([&] { return (box = FindProcessDialog(program.Id())) != nullptr; }, 20000);
  if (!Check(shown, "the program shows a box")) return;
  const std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
  Check(text == SOCKETS_TEXT, "the box shows string 103: \"" + Utf8(text) + "\"");
  Check(WindowText(box) == ProgramName(options.launch), "the box is captioned with the program's name: \"" + Utf8(WindowText(box)) + "\"");
  Check(GetDlgItem(box, IDOK) != nullptr && GetDlgItem(box, IDCANCEL) == nullptr, "the box has an OK button only");
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  DWORD code = 0;
  Check(program.WaitEnd(SHORT_WAIT_MS, code), "after OK the program ends");
  Check(FindDialog(TITLE) == nullptr, "the main dialog was never shown");
}

int Automate(const Options& options, const Program& program) {
  if (options.expectCodePage != 0)
    Check(GetACP() == options.expectCodePage, "the ANSI code page here and in the program is " +
                                                  std::to_string(options.expectCodePage) + " (" + std::to_string(GetACP()) + ")");
  if (!options.windowsVersion.empty()) {
    using RtlGetVersionEntry = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const FARPROC entry = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    if (entry != nullptr) reinterpret_cast<RtlGetVersionEntry>(reinterpret_cast<void (*)()>(entry))(&version);
    const std::wstring shown = std::to_wstring(version.dwMajorVersion) + L"." + std::to_wstring(version.dwMinorVersion);
    Check(shown == options.windowsVersion, "Windows here reads as version " + Utf8(options.windowsVersion) + " (" +
                                               Utf8(shown) + ", build " + std::to_string(version.dwBuildNumber) + ")");
  }
  if (options.expectSocketsFailure) {
    CheckSocketsFailure(options, program);
    return FailedChecks();
  }
  // With another copy running, the dialog of the program started here.
  HWND window = nullptr;
  const bool found = WaitUntil([&] {
    window = program.started ? FindProcessDialog(program.Id()) : FindDialog(TITLE);
    return window != nullptr && WindowText(window) == TITLE;
  }, 30000);
  Dialog dialog;
  if (!Check(found && dialog.Bind(window), "the dialog is shown with its controls")) return FailedChecks();
  if (options.taskbarCreated) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(dialog.window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0, SMTO_NORMAL, SHORT_WAIT_MS, &ignored);
  }
  if (!options.quick) {
    CheckStart(dialog);
    CheckAnswerNo(dialog);
  }
  if (!options.dpiChecks.empty()) CheckDpiLayout(dialog.window, options.launch, options.dpiChecks);
  if (options.expectOtherCopy) {
    CheckOtherCopyAtTheClick(dialog.window, TITLE);
    if (!options.screenshot.empty()) Screenshot(dialog, options.screenshot);
  } else if (options.answerNo) {
    AnswerNoWithRequests(dialog, options, program);
    if (!dialog.Alive()) return FailedChecks();
    if (!options.screenshot.empty()) Screenshot(dialog, options.screenshot);
  } else if (options.run) {
    const ULONGLONG started = GetTickCount64();
    RunWatch watch(dialog.window, dialog.exit);
    if (!StartRun(dialog, options, program, watch)) return FailedChecks();
    if (options.killAtWriting) {
      const bool writing = WaitUntil([&] { return Reached(dialog, Moment::Writing) || !WorkerRuns(dialog); }, options.runTimeoutMs) &&
                           WorkerRuns(dialog);
      Check(writing, "the run writes (" + Seconds(started) + " s into it)");
      watch.Stop();
      program.Kill();
      DWORD code = 0;
      Check(program.WaitEnd(SHORT_WAIT_MS, code), "the program is killed in the middle of its writing");
      return FailedChecks();
    }
    if (!options.question.empty()) {
      AnswerTheQuestion(dialog.window, QuestionChecks{options.question, options.questionAnswer, options.questionRequests},
                        options.runTimeoutMs);
    }
    std::unique_ptr<SelectionStorm> storm;
    if (options.selectionStorm) storm = std::make_unique<SelectionStorm>(dialog.window);
    std::unique_ptr<FrontWindow> front;
    if (!options.instantRun && !options.selectionStorm) {
      LookDuringTheRun(dialog, options);
      // The requests during the run take its place: a close shows the box
      // here too, and a refusing close there might meet the end of the run.
      if (HasRequestsDuringTheRun(options)) {
        PostRequestsDuringTheRun(dialog, options, program, started);
      } else {
        CheckRunRefusesEnding(dialog);
      }
      // After the refusal's box, which brings the dialog back to the front.
      if (options.background) {
        front = std::make_unique<FrontWindow>();
        Check(front->InFront() && WorkerRuns(dialog), "another window is in front before the run ends");
      }
    }
    const bool ended = WaitUntil([&] { return !WorkerRuns(dialog); }, options.runTimeoutMs);
    if (storm) {
      storm->Stop();
      std::printf("figure: selection storm: %ld rounds (select all, select a range, a drag, a caret key)\n", storm->Rounds());
    }
    // The watch sees the end a moment after this thread does.
    Sleep(100);
    watch.Stop();
    if (!Check(ended && dialog.Alive(), "the run ends and Exit is enabled again (after " + Seconds(started) + " s)"))
      return FailedChecks();
    CheckRunTime(dialog, options, watch);
    if (!options.instantRun) {
      if (options.probe) PrintProbeFigures(watch);
      PrintEstimateFigures(watch, TITLE);
    }
    if (program.started) {
      // Whatever the requests during the run left behind has had its time.
      Sleep(SETTLE_MS);
      Check(program.Running() && dialog.Alive(), "the program still runs once the run has ended");
    }
    Check(!IsWindowEnabled(dialog.update), "Update stays disabled after the run");
    Check(AnswersQueryEndSession(dialog.window), "log-off is no longer refused after the run");
    if (options.highContrast) CheckHighContrast(dialog.window);
    if (!options.screenshot.empty()) Screenshot(dialog, options.screenshot);
    CheckVerdict(dialog, options);
    if (!options.logRecord.empty()) CheckLogIsTheLinesSent(dialog.log, options.logRecord, LogHeight(dialog));
    if (!options.taskbarRecord.empty()) {
      Sleep(SETTLE_MS);
      CheckTaskbarRecord(options, HasText(PaneText(dialog.log), MARKER) ? "error" : "clear");
    }
    front.reset();
    if (!options.logKeepingFolder.empty()) CheckLogKeeping(dialog.window, options.logKeepingFolder);
  } else if (!options.screenshot.empty()) {
    Screenshot(dialog, options.screenshot);
  }
  EndDialog(dialog, options, program);
  return FailedChecks();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  Program program;
  if (!options.launch.empty() && !Check(program.Launch(options.launch), "the program starts: " + Utf8(options.launch)))
    return 1;
  const int failures = Automate(options, program);
  if (failures != 0) program.Kill();
  std::printf("%s: %d check(s) failed\n", failures == 0 ? "passed" : "FAILED", failures);
  return failures == 0 ? 0 : 1;
}
