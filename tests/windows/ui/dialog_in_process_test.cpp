// The main dialog's log pane and progress handler, in this process: the dialog
// runs modally on a UI thread of its own, as in the program, and the test
// thread plays the worker, logging through LogMessage and posting progress.
// Then whole runs of the dialog's own worker over a simulated modem (in
// virtual time, a fraction of a second each): the caption's time and the
// taskbar button's calls, through a recording button. Then the log pane's
// menu, and the copying and saving of its text.
// The pane is read as the UTF-16 it holds, so the checks mean the same under
// every ANSI code page (run-dialog-tests runs them under several; with
// LUMO_EXPECT_ACP set, the first test checks that the locale took). Then the
// dialog layer's modal loop: what may end it and what may not.
// Needs a display (run by run-dialog-tests).
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include <oleacc.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/driver_channel.h"
#include "engine/agent_protocol.h"
#include "engine/flash_geometry.h"
#include "host/firmware_package.h"
#include "platform/sim/sim_platform.h"
#include "resources/resource_ids.h"
#include "scenarios.h"
#include "simulator.h"
#include "ui/notification_sinks.h"
#include "app/log_export.h"
#include "app/system_library.h"
#include "app/session_guard.h"
#include "app/taskbar_button.h"
#include "app/update_lock.h"
#include "app/updater_dialog.h"

namespace {

constexpr COLORREF BLACK = RGB(0, 0, 0);
constexpr COLORREF MARKER_RED = RGB(160, 0, 0);
const char TIMEOUT_ERROR[] = "\r\nОШИБКА: таймаут ожидания ответа устройства\r\n";
const wchar_t MARKER[] = L"ОШИБКА:";

TEST(Locale, AnsiCodePageIsTheOneTheRunAsksFor) {
  const char* expected = std::getenv("LUMO_EXPECT_ACP");
  if (expected == nullptr || *expected == '\0') GTEST_SKIP() << "LUMO_EXPECT_ACP is not set";
  EXPECT_EQ(GetACP(), std::strtoul(expected, nullptr, 10));
}

// What a log pane holds, UTF-16.
std::wstring PaneTextOf(HWND pane) {
  GETTEXTLENGTHEX measure{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const LRESULT length = SendMessageA(pane, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&measure), 0);
  std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
  GETTEXTEX how{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
  const LRESULT copied = SendMessageA(pane, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return text;
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

// The program's dialog, its high-contrast mode set by the test where it says
// (Wine neither sets nor reports the system's).
class ContrastDialog : public UpdaterDialog {
 public:
  std::atomic<int> highContrast{-1};  // -1: the system's

 protected:
  bool HighContrastOn() const override {
    const int forced = highContrast;
    return forced < 0 ? UpdaterDialog::HighContrastOn() : forced == 1;
  }
};

class DialogFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadDialogLibraries(); }

  void SetUp() override {
    ui_ = std::thread([this] { dialog_.DoModal(); });
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while ((dialog_.Handle() == nullptr || !IsWindowVisible(dialog_.Handle())) && GetTickCount64() < deadline)
      Sleep(10);
    ASSERT_NE(dialog_.Handle(), nullptr);
    log_ = GetDlgItem(dialog_.Handle(), IDC_LOG);
    bar_ = GetDlgItem(dialog_.Handle(), IDC_PROGRESS);
    g_pMainDialog = &dialog_;
  }

  void TearDown() override {
    g_pMainDialog = nullptr;
    PostMessageW(dialog_.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ui_.join();
  }

  // What the pane holds, UTF-16.
  std::wstring Text() const { return PaneTextOf(log_); }

  CHARFORMATA FormatAt(LONG position) const {
    CHARRANGE range{position, position + 1};
    SendMessageA(log_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    SendMessageA(log_, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
  }

  bool IsLogFormat(LONG position, COLORREF colour) const {
    const CHARFORMATA format = FormatAt(position);
    return format.yHeight == 174 && (format.dwEffects & CFE_AUTOCOLOR) == 0 && format.crTextColor == colour;
  }

  // Every position in [first, last) has the log's height in the colour.
  void ExpectRange(LONG first, LONG last, COLORREF colour) const {
    for (LONG at = first; at < last; ++at) EXPECT_TRUE(IsLogFormat(at, colour)) << "position " << at;
  }

  CHARRANGE Selection() const {
    CHARRANGE range{};
    SendMessageA(log_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range;
  }

  static LONG Length(const std::wstring& text) { return static_cast<LONG>(text.size()); }

  ContrastDialog dialog_;
  std::thread ui_;
  HWND log_ = nullptr;
  HWND bar_ = nullptr;
};

using LogPane = DialogFixture;

TEST_F(LogPane, FirstLineIsBlackAt174TwipsWithTheCaretAtTheEnd) {
  LogMessage("Обновление модема...\r\n");
  const std::wstring text = Text();
  EXPECT_EQ(text, L"Обновление модема...\r\n");
  EXPECT_EQ(Selection().cpMin, Length(text));
  EXPECT_EQ(Selection().cpMax, Length(text));
  ExpectRange(0, Length(text), BLACK);
}

TEST_F(LogPane, FirstMarkerIsDarkRedAndNothingElse) {
  LogMessage("Используем прошивку: версия: %s\r\n", "5.2.2061052106");
  const LONG n = Length(Text());
  LogMessage("%s", TIMEOUT_ERROR);
  const std::wstring text = Text();
  EXPECT_EQ(Selection().cpMin, Length(text));
  EXPECT_EQ(text.substr(static_cast<std::size_t>(n)), L"\r\nОШИБКА: таймаут ожидания ответа устройства\r\n");
  ASSERT_EQ(text.find(MARKER), static_cast<std::size_t>(n + 2));
  ExpectRange(0, n + 2, BLACK);
  ExpectRange(n + 2, n + 9, MARKER_RED);
  EXPECT_FALSE(IsLogFormat(n + 9, MARKER_RED));
}

TEST_F(LogPane, LaterMarkersAndLinesKeepTheFormatAroundThem) {
  LogMessage("Обновление модема...\r\n");
  LogMessage("%s", TIMEOUT_ERROR);
  const LONG beforeSecond = Length(Text());
  LogMessage("%s", TIMEOUT_ERROR);
  LogMessage("Проверка обновления...\r\n");
  const std::wstring text = Text();
  const auto first = static_cast<LONG>(text.find(MARKER));
  ExpectRange(first, first + 7, MARKER_RED);
  ExpectRange(first + 7, beforeSecond, BLACK);
  ExpectRange(beforeSecond, Length(text), BLACK);
}

TEST_F(LogPane, MarkerInTheFirstTextLeavesTheRestInThePaneDefault) {
  LogMessage("%s", TIMEOUT_ERROR);
  LogMessage("Проверка обновления...\r\n");
  ExpectRange(2, 9, MARKER_RED);
  for (const LONG at : {LONG{0}, LONG{9}, LONG{20}, Length(Text()) - 1}) {
    const CHARFORMATA format = FormatAt(at);
    EXPECT_NE(format.yHeight, 174) << "position " << at;
    EXPECT_STREQ(format.szFaceName, "Tahoma") << "position " << at;
  }
}

TEST_F(LogPane, LongestMessageIsAppendedWhole) {
  // Cyrillic and Latin letters, from the code page's first Cyrillic letter to
  // its last: 273 bytes.
  std::string longest = "А";
  std::wstring expected = L"А";
  for (int i = 0; i < 135; ++i) {
    longest += "Жx";
    expected += L"Жx";
  }
  longest += "яz";
  expected += L"яz";
  ASSERT_EQ(longest.size(), 273u);
  LogMessage("%s", longest.c_str());
  EXPECT_EQ(Text(), expected);
}

TEST_F(LogPane, VerdictAfterALongLogIsKept) {
  // Far beyond the 32 KiB a rich edit control holds by default (Wine does
  // not hold EM_REPLACESEL to that limit, Windows does).
  EXPECT_GE(SendMessageA(log_, EM_GETLIMITTEXT, 0, 0), 1 << 20);
  const std::string line = std::string(1900, '.') + "\r\n";
  for (int i = 0; i < 20; ++i) LogMessage("%s", line.c_str());
  LogMessage("Модем успешно обновлен.\r\n");
  const std::wstring text = Text();
  EXPECT_EQ(text.size(), 20 * line.size() + 25);
  EXPECT_EQ(text.substr(text.size() - 25), L"Модем успешно обновлен.\r\n");
}

// A reset to range, then steps steps.
std::vector<std::pair<int, int>> ResetThenSteps(int range, int steps) {
  std::vector<std::pair<int, int>> posts{{PROGRESS_RESET, range}};
  posts.insert(posts.end(), static_cast<std::size_t>(steps), {PROGRESS_STEP, 0});
  return posts;
}

struct ProgressCase {
  const char* name;
  std::vector<std::pair<int, int>> posts;  // kind, value
  int high;
  int position;
};

class Progress : public DialogFixture, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, KindsDriveTheBarAndAreAnsweredWithOne) {
  for (const auto& [kind, value] : GetParam().posts) {
    const LRESULT answer = SendMessageW(dialog_.Handle(), WM_UPDATE_PROGRESS, static_cast<WPARAM>(kind), value);
    EXPECT_EQ(answer, 1) << "kind " << kind;
  }
  EXPECT_EQ(SendMessageW(bar_, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar_, PBM_GETRANGE, FALSE, 0), GetParam().high);
  EXPECT_EQ(SendMessageW(bar_, PBM_GETPOS, 0, 0), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Progress,
    ::testing::Values(ProgressCase{"ResetToOne", {{0, 1}}, 1, 0},
                      ProgressCase{"ResetThenSomeSteps", ResetThenSteps(31, 3), 31, 3},
                      ProgressCase{"ResetThenAllSteps", ResetThenSteps(31, 31), 31, 31},
                      ProgressCase{"StepsReachTheEnd", {{0, 3}, {2, 0}, {2, 0}, {2, 0}}, 3, 3},
                      ProgressCase{"ResetClearsThePosition", {{0, 5}, {2, 0}, {0, 8}}, 8, 0},
                      ProgressCase{"SetPosition", {{0, 40}, {1, 17}}, 40, 17},
                      ProgressCase{"OtherKindsChangeNothing", {{0, 10}, {2, 0}, {3, 5}, {-1, 9}, {100, 2}}, 10, 1}),
    [](const ::testing::TestParamInfo<ProgressCase>& param) { return std::string(param.param.name); });

using ProgressPosts = DialogFixture;

TEST_F(ProgressPosts, ResetAndStepsArriveInOrder) {
  PostProgressReset(4);
  for (int i = 0; i < 4; ++i) PostProgressStep();
  // The posts are queued; the reads below are sent and overtake them.
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (SendMessageW(bar_, PBM_GETPOS, 0, 0) != 4 && GetTickCount64() < deadline) Sleep(10);
  EXPECT_EQ(SendMessageW(bar_, PBM_GETRANGE, FALSE, 0), 4);
  EXPECT_EQ(SendMessageW(bar_, PBM_GETPOS, 0, 0), 4);
}

// The bar's paints, counted; and the dialog, made to post a burst of steps
// to itself from its own thread, so that all of them are queued before it
// takes the first (as the read-back of small sectors queues them).
std::atomic<int> g_barPaints{0};
WNDPROC g_barProcedure = nullptr;
WNDPROC g_dialogProcedure = nullptr;
constexpr UINT POST_BURST = WM_APP + 7;

LRESULT CALLBACK CountingBar(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) ++g_barPaints;
  return CallWindowProcW(g_barProcedure, window, message, wParam, lParam);
}

LRESULT CALLBACK BurstingDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != POST_BURST) return CallWindowProcW(g_dialogProcedure, window, message, wParam, lParam);
  PostMessageW(window, WM_UPDATE_PROGRESS, PROGRESS_RESET, static_cast<LPARAM>(wParam));
  for (WPARAM i = 0; i < wParam; ++i) PostMessageW(window, WM_UPDATE_PROGRESS, PROGRESS_STEP, 0);
  return 0;
}

// Painting the bar can take a frame; a burst of steps must not queue up
// hundreds of paints in front of the user's input.
TEST_F(ProgressPosts, ABurstOfStepsIsPaintedOnceItHasBeenTaken) {
  g_barPaints = 0;
  g_barProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(bar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingBar)));
  g_dialogProcedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dialog_.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BurstingDialog)));
  constexpr int steps = 300;
  PostMessageW(dialog_.Handle(), POST_BURST, steps, 0);
  EXPECT_TRUE(WaitFor([this] { return SendMessageW(bar_, PBM_GETPOS, 0, 0) == steps; }, 20000));
  EXPECT_EQ(SendMessageW(bar_, PBM_GETRANGE, FALSE, 0), steps);
  // The paint comes once the queue is empty.
  EXPECT_TRUE(WaitFor([] { return g_barPaints > 0; }, 5000)) << "the bar shows its end";
  Sleep(100);
  EXPECT_LE(g_barPaints.load(), 3) << "paints for " << steps << " steps";
  SetWindowLongPtrW(dialog_.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_dialogProcedure));
  SetWindowLongPtrW(bar_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_barProcedure));
}

// The dialog layer's modal loop, on the program's dialog template with no
// handlers of its own: what ends it while the dialog may end, and that nothing
// does while it may not.
class BareDialog : public DialogBase {
 public:
  BareDialog() : DialogBase(IDD_UPDATER_DIALOG) {}

  std::atomic<bool> mayEnd{true};
  std::atomic<int> failingRetrievals{0};
  std::atomic<int> refusedQuits{0};

 protected:
  bool MayEnd() const override { return mayEnd; }
  void OnQuitRefused(int) override { ++refusedQuits; }
  BOOL NextMessage(MSG& message) override {
    if (failingRetrievals > 0) {
      --failingRetrievals;
      return -1;
    }
    return DialogBase::NextMessage(message);
  }
};

enum class EndRequest { Quit, FailedRetrieval, Cancel, Ok, Close };

struct LoopCase {
  const char* name;
  bool mayEnd;
  EndRequest request;
  bool ends;
};

class ModalLoop : public ::testing::TestWithParam<LoopCase> {
 protected:
  static void SetUpTestSuite() { LoadDialogLibraries(); }

  void SetUp() override {
    dialog_.mayEnd = GetParam().mayEnd;
    ui_ = std::thread([this] {
      dialog_.DoModal();
      MSG quit;
      quitPassedOn_ = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
      ended_ = true;
    });
    ASSERT_TRUE(WaitFor([this] { return dialog_.Handle() != nullptr && IsWindowVisible(dialog_.Handle()); }, 10000));
  }

  void TearDown() override {
    dialog_.mayEnd = true;
    if (!ended_) PostMessageW(dialog_.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (WaitFor([this] { return ended_.load(); }, 5000)) {
      ui_.join();
      return;
    }
    // The loop no longer ends at all; the dialog's thread cannot be left
    // behind with the test's objects gone.
    ADD_FAILURE() << "the dialog does not end even when it may";
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }

  void Ask(EndRequest request) {
    const HWND window = dialog_.Handle();
    switch (request) {
      case EndRequest::Quit:
        PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 3, 0);
        break;
      case EndRequest::FailedRetrieval:
        dialog_.failingRetrievals = 1;
        PostMessageW(window, WM_NULL, 0, 0);  // the retrieval after this one fails
        break;
      case EndRequest::Cancel:
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        break;
      case EndRequest::Ok:
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        break;
      case EndRequest::Close:
        PostMessageW(window, WM_CLOSE, 0, 0);
        break;
    }
  }

  BareDialog dialog_;
  std::thread ui_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> quitPassedOn_{false};
};

TEST_P(ModalLoop, EndsOnlyWhenTheDialogMayEnd) {
  const LoopCase& c = GetParam();
  Ask(c.request);
  if (c.ends) {
    EXPECT_TRUE(WaitFor([this] { return ended_.load(); }, 5000));
    // The quit is the outer loop's: it is passed on, not eaten.
    if (c.request == EndRequest::Quit) {
      EXPECT_TRUE(quitPassedOn_);
    }
    return;
  }
  Sleep(300);
  EXPECT_FALSE(ended_) << "the dialog ended while it might not";
  EXPECT_EQ(dialog_.refusedQuits, c.request == EndRequest::Quit ? 1 : 0);
  EXPECT_EQ(dialog_.failingRetrievals, 0) << "the loop has not tried again";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ModalLoop,
    ::testing::Values(LoopCase{"QuitWhenFree", true, EndRequest::Quit, true},
                      LoopCase{"QuitWhenBusy", false, EndRequest::Quit, false},
                      LoopCase{"FailedRetrievalWhenFree", true, EndRequest::FailedRetrieval, true},
                      LoopCase{"FailedRetrievalWhenBusy", false, EndRequest::FailedRetrieval, false},
                      LoopCase{"CancelWhenFree", true, EndRequest::Cancel, true},
                      LoopCase{"CancelWhenBusy", false, EndRequest::Cancel, false},
                      LoopCase{"OkWhenFree", true, EndRequest::Ok, true},
                      LoopCase{"OkWhenBusy", false, EndRequest::Ok, false},
                      LoopCase{"CloseWhenFree", true, EndRequest::Close, true},
                      LoopCase{"CloseWhenBusy", false, EndRequest::Close, false}),
    [](const ::testing::TestParamInfo<LoopCase>& param) { return std::string(param.param.name); });

// The taskbar button's calls, one line each, as the sequence tests state them.
class RecordingTaskbar : public TaskbarButton {
 public:
  UINT Attach(HWND) override {
    // The shell's own message, registered as the program registers it.
    created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return created;
  }
  void OnButtonCreated() override { Add("created"); }
  void ShowProgress(int done, int total) override { Add("progress " + std::to_string(done) + "/" + std::to_string(total)); }
  void ShowError() override { Add("error"); }
  void Clear() override { Add("clear"); }
  void FlashUntilActive() override { Add("flash"); }

  std::vector<std::string> Calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls after the last progress line: how the run's end showed.
  std::vector<std::string> End() const {
    std::vector<std::string> end;
    for (const std::string& call : Calls()) {
      if (call.rfind("progress ", 0) == 0) {
        end.clear();
      } else {
        end.push_back(call);
      }
    }
    return end;
  }

  UINT created = 0;

 private:
  void Add(std::string call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Passes everything on to the dialog, but holds the worker at its first log
// line until the test opens the gate: the run is then under way and stands
// still.
class GatedSink : public MainDialogSink {
 public:
  explicit GatedSink(MainDialogSink& dialog) : dialog_(dialog), gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~GatedSink() override { CloseHandle(gate_); }
  GatedSink(const GatedSink&) = delete;
  GatedSink& operator=(const GatedSink&) = delete;

  void AppendLogText(const char* text) override {
    held_ = true;
    WaitForSingleObject(gate_, 20000);
    dialog_.AppendLogText(text);
  }
  void PostProgress(int kind, std::int32_t value) override { dialog_.PostProgress(kind, value); }
  void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) override { dialog_.PostRunTime(elapsedMs, leftMs); }
  bool AskYesNo(const char* text) override { return dialog_.AskYesNo(text); }

  bool Held() const { return held_; }
  void Open() { SetEvent(gate_); }

 private:
  MainDialogSink& dialog_;
  HANDLE gate_;
  std::atomic<bool> held_{false};
};

// A window of the test's own in front, from a thread that keeps it answering.
class FrontWindow {
 public:
  FrontWindow() {
    thread_ = std::thread([this] {
      threadId_ = GetCurrentThreadId();
      window_ = CreateWindowExW(WS_EX_TOPMOST, L"Static", L"in front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 80,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
      SetForegroundWindow(window_);
      ready_ = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      DestroyWindow(window_);
    });
    WaitFor([this] { return ready_.load(); }, 5000);
  }
  ~FrontWindow() {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  FrontWindow(const FrontWindow&) = delete;
  FrontWindow& operator=(const FrontWindow&) = delete;

  HWND Window() const { return window_; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
};

const wchar_t TITLE[] = L"Lumo Tarvel Update Utility, Версия 1.1 от 16 декабря 2010 года";

std::wstring Caption(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

struct OwnedSearch {
  HWND dialog;
  HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<OwnedSearch*>(parameter);
  if (GetWindow(window, GW_OWNER) != search->dialog || !IsWindowVisible(window)) return TRUE;
  search->found = window;
  return FALSE;
}

// A box of the dialog's thread owned by the dialog, or null.
HWND OwnedBox(HWND dialog) {
  OwnedSearch search{dialog, nullptr};
  EnumThreadWindows(GetWindowThreadProcessId(dialog, nullptr), FindOwned, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CountMenus(HWND window, LPARAM count) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (IsWindowVisible(window) && std::wstring(name) == L"#32768") ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// The session guard's calls, with the thread each came from ("dialog" or
// "worker"), as the sequence tests state them.
class RecordingSession : public SessionGuard {
 public:
  void KeepSystemAwake(bool on) override { Add(std::string(on ? "awake on" : "awake off")); }
  void ShowShutdownBlockReason(HWND, const char* reason) override {
    Add(std::string("block reason") + (reason != nullptr && *reason != '\0' ? "" : " (empty)"));
  }
  void RemoveShutdownBlockReason(HWND) override { Add("no block reason"); }

  // The dialog's thread, whose calls read "dialog"; the others "worker".
  DWORD dialogThread = 0;

  std::vector<std::string> Calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Add(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back((GetCurrentThreadId() == dialogThread ? "dialog: " : "worker: ") + call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The dialog with a recording taskbar button, over a simulated modem; Run
// starts the dialog's own worker as the user does (Update, then Yes), with
// the worker held at its first log line.
class RunFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadDialogLibraries(); }

  void SetUp() override {
    DriverChannelResetForTests();
    FlashGeometryResetForTests();
    FirmwarePackageResetForTests();
    StartAgentSession();
    ui_ = std::thread([this] { dialog_.DoModal(); });
    ASSERT_TRUE(WaitFor([this] { return dialog_.Handle() != nullptr && IsWindowVisible(dialog_.Handle()); }, 10000));
    session_.dialogThread = GetWindowThreadProcessId(dialog_.Handle(), nullptr);
    exit_ = GetDlgItem(dialog_.Handle(), IDCANCEL);
    log_ = GetDlgItem(dialog_.Handle(), IDC_LOG);
    bar_ = GetDlgItem(dialog_.Handle(), IDC_PROGRESS);
    g_pMainDialog = &gate_;
  }

  void TearDown() override {
    gate_.Open();
    WaitFor([this] { return IsWindowEnabled(exit_) != FALSE; }, 20000);
    g_pMainDialog = nullptr;
    PostMessageW(dialog_.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ui_.join();
    SimPlatformAttach(nullptr);
    FirmwarePackageResetForTests();
  }

  void Run(const char* scenario) {
    sim::SetUpStandardHost(world_, sim::ShortImage());
    ASSERT_TRUE(sim::ApplyScenario(scenario, world_));
    world_.driver.SetRecording(false);
    SimPlatformAttach(&world_);
    PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
    PostMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([this] { return gate_.Held(); }, 5000)) << "the worker logs";
  }

  // Opens the gate and waits for the run's end, and for the progress posted
  // before it to be handled.
  void Finish() {
    gate_.Open();
    ASSERT_TRUE(WaitFor([this] { return IsWindowEnabled(exit_) != FALSE; }, 20000)) << "the run ends";
    HandlePosted();
  }

  // Posts are handled in order: once a post of the test's shows on the bar,
  // the ones before it have been handled.
  void HandlePosted() {
    PostMessageW(dialog_.Handle(), WM_UPDATE_PROGRESS, PROGRESS_RESET, 9);
    PostMessageW(dialog_.Handle(), WM_UPDATE_PROGRESS, PROGRESS_SET, 7);
    ASSERT_TRUE(WaitFor([this] { return SendMessageW(bar_, PBM_GETPOS, 0, 0) == 7; }, 5000));
  }

  void BringDialogToFront() {
    SetForegroundWindow(dialog_.Handle());
    ASSERT_TRUE(WaitFor([this] { return GetForegroundWindow() == dialog_.Handle(); }, 5000));
  }

  sim::Simulator world_;
  RecordingTaskbar taskbar_;
  RecordingSession session_;
  UpdaterDialog dialog_{taskbar_, session_};
  GatedSink gate_{dialog_};
  std::thread ui_;
  HWND exit_ = nullptr;
  HWND log_ = nullptr;
  HWND bar_ = nullptr;
};

using RunTimeCaption = RunFixture;

TEST_F(RunTimeCaption, ShowsTheRunsTimeBeforeTheTitleAndTheTitleAgainAtTheEnd) {
  EXPECT_EQ(Caption(dialog_.Handle()), TITLE);
  Run("success");
  // The run's first post, elapsed 0 with no estimate, has come.
  EXPECT_TRUE(WaitFor([this] { return Caption(dialog_.Handle()) == std::wstring(L"Прошло 0:00 — ") + TITLE; }, 5000))
      << "caption: " << ::testing::PrintToString(Caption(dialog_.Handle()));
  // The time left is the estimate's, in words; the elapsed time the dialog's.
  gate_.PostRunTime(83'000, 700'000);
  EXPECT_TRUE(WaitFor([this] {
    return Caption(dialog_.Handle()) == std::wstring(L"Осталось около 12 мин, прошло 0:00 — ") + TITLE;
  }, 5000)) << ::testing::PrintToString(Caption(dialog_.Handle()));
  gate_.PostRunTime(84'000, 45'000);
  EXPECT_TRUE(WaitFor([this] {
    const std::wstring caption = Caption(dialog_.Handle());
    return caption.rfind(L"Осталось меньше минуты, прошло 0:0", 0) == 0;
  }, 5000)) << ::testing::PrintToString(Caption(dialog_.Handle()));
  // With no post, the dialog's own clock moves on.
  EXPECT_TRUE(WaitFor([this] {
    return Caption(dialog_.Handle()) == std::wstring(L"Осталось меньше минуты, прошло 0:01 — ") + TITLE;
  }, 5000)) << ::testing::PrintToString(Caption(dialog_.Handle()));
  Finish();
  EXPECT_EQ(Caption(dialog_.Handle()), TITLE);
  // A post the worker left queued, or one after the run, changes nothing.
  gate_.PostRunTime(1'000, 5'000);
  HandlePosted();
  EXPECT_EQ(Caption(dialog_.Handle()), TITLE);
}

// The elapsed time a caption shows: seconds, or -1.
int ShownElapsedS(const std::wstring& caption) {
  const std::size_t at = caption.find(L"рошло ");
  if (at == std::wstring::npos) return -1;
  int minutes = -1;
  int seconds = -1;
  if (swscanf(caption.c_str() + at + 6, L"%d:%d", &minutes, &seconds) != 2) return -1;
  return minutes * 60 + seconds;
}

// Posts handled late show an elapsed time older than the one before them:
// the caption's comes from the dialog's clock, so it never steps back.
TEST_F(RunTimeCaption, ElapsedTimeIsTheDialogsOwnAndNeverStepsBack) {
  Run("success");
  const ULONGLONG started = GetTickCount64();
  int last = 0;
  for (std::uint32_t posted : {90'000u, 2'000u, 45'000u, 0u, 120'000u, 1'000u}) {
    gate_.PostRunTime(posted, 600'000);
    HandlePosted();
    const int shown = ShownElapsedS(Caption(dialog_.Handle()));
    const auto real = static_cast<int>((GetTickCount64() - started) / 1000);
    EXPECT_GE(shown, last) << "after a post of " << posted << " ms";
    EXPECT_LE(shown, real + 1) << "after a post of " << posted << " ms";
    last = shown;
    Sleep(300);
  }
}

// Stands in for the shell's button, which answers through COM: while the
// dialog waits for it, sent messages are let in, the worker's among them.
class PumpingTaskbar : public RecordingTaskbar {
 public:
  void ShowProgress(int done, int total) override {
    RecordingTaskbar::ShowProgress(done, total);
    if (pumped_) return;
    pumped_ = true;
    const ULONGLONG until = GetTickCount64() + 500;
    MSG message;
    while (GetTickCount64() < until) {
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      Sleep(5);
    }
  }

 private:
  bool pumped_ = false;
};

// A run that ends at once (no modem) while the set-up for the run still
// waits for the shell: the end still finds the dialog set up, and leaves the
// title in the caption for good.
TEST(RunStart, ARunThatEndsDuringTheSetUpLeavesTheTitle) {
  LoadDialogLibraries();
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  sim::Simulator world;
  sim::SetUpStandardHost(world, sim::ShortImage());
  ASSERT_TRUE(sim::ApplyScenario("no-modem", world));
  SimPlatformAttach(&world);
  PumpingTaskbar taskbar;
  UpdaterDialog dialog(taskbar);
  std::thread ui([&] { dialog.DoModal(); });
  ASSERT_TRUE(WaitFor([&] { return dialog.Handle() != nullptr && IsWindowVisible(dialog.Handle()); }, 10000));
  g_pMainDialog = &dialog;
  const HWND exit = GetDlgItem(dialog.Handle(), IDCANCEL);
  PostMessageW(GetDlgItem(dialog.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog.Handle())) != nullptr; }, 5000));
  PostMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { const auto calls = taskbar.Calls(); return !calls.empty() && calls.back() == "error"; }, 10000))
      << "the run ends";
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(exit) != FALSE; }, 10000));
  Sleep(1500);  // the caption's clock would have ticked
  EXPECT_EQ(Caption(dialog.Handle()), TITLE);
  const std::vector<std::string> calls = taskbar.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "error") << "the run's end came after its start";
  g_pMainDialog = nullptr;
  PostMessageW(dialog.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ui.join();
  SimPlatformAttach(nullptr);
  FirmwarePackageResetForTests();
}

// The power supply decides the box the Update click opens: a refusal on a
// nearly flat battery, after which no update starts; the advice to connect
// the charger before the confirmation's own text on battery; the
// confirmation as it always was otherwise.
struct PowerCase {
  const char* name;
  std::uint8_t acLine;
  std::uint8_t batteryPercent;
  bool refused;
  std::wstring before;  // the text before the confirmation's, or the refusal's whole text
};

class PowerBox : public RunFixture, public ::testing::WithParamInterface<PowerCase> {};

const wchar_t CONFIRMATION[] =
    L"Не прерывайте процесс обновления модема: не вынимайте модем из компьютера до окончания работы программы и "
    L"не останавливайте работу программы. Если вы работаете на ноутбуке, убедитесь в достаточном запасе энергии "
    L"батарей.\r\n\r\nГотовы начать обновление?";

TEST_P(PowerBox, DecidesTheBoxBeforeTheUpdate) {
  const PowerCase& c = GetParam();
  sim::SetUpStandardHost(world_, sim::ShortImage());
  ASSERT_TRUE(sim::ApplyScenario("success", world_));
  world_.host.power = {c.acLine, c.batteryPercent, 0};
  SimPlatformAttach(&world_);
  PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  const std::wstring text = Caption(GetDlgItem(box, 0xFFFF));
  EXPECT_EQ(GetDlgItem(box, IDYES) == nullptr, c.refused);
  if (c.refused) {
    EXPECT_EQ(text, c.before);
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  } else {
    EXPECT_EQ(text, c.before + CONFIRMATION);
    PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return OwnedBox(dialog_.Handle()) == nullptr; }, 5000));
  HandlePosted();
  EXPECT_FALSE(gate_.Held()) << "no update ran";
  EXPECT_TRUE(world_.host.events.empty()) << "the service manager was left alone";
  EXPECT_TRUE(taskbar_.Calls().empty());
  EXPECT_EQ(Caption(dialog_.Handle()), TITLE);
}

INSTANTIATE_TEST_SUITE_P(
    Supplies, PowerBox,
    ::testing::Values(
        PowerCase{"Mains", 1, 255, false, L""}, PowerCase{"LineUnknown", 255, 4, false, L""},
        PowerCase{"BatteryAtTheThreshold", 0, 10, false,
                  L"Заряд батареи: 10 %. Подключите зарядное устройство до начала обновления, чтобы компьютер не "
                  L"выключился, пока обновляется модем.\r\n\r\n"},
        PowerCase{"BatteryChargeUnknown", 0, 255, false,
                  L"Компьютер работает от батареи. Подключите зарядное устройство до начала обновления, чтобы "
                  L"компьютер не выключился, пока обновляется модем.\r\n\r\n"},
        PowerCase{"BatteryBelowTheThreshold", 0, 9, true,
                  L"Компьютер работает от батареи, и ее заряд всего 9 %. Если батарея разрядится во время "
                  L"обновления, модем может перестать работать.\r\n\r\nПодключите к компьютеру зарядное устройство "
                  L"и снова нажмите кнопку \"Обновить модем\"."}),
    [](const ::testing::TestParamInfo<PowerCase>& param) { return std::string(param.param.name); });

using TaskbarProgress = RunFixture;

// Progress from the start of the run, never past its range, rising between
// the bar's resets, and nothing after the end.
void ExpectProgressThenEnd(const std::vector<std::string>& calls, const std::vector<std::string>& end) {
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "progress 0/1");
  int previous = 0;
  std::size_t progress = 0;
  for (const std::string& call : calls) {
    int done = -1;
    int total = -1;
    if (std::sscanf(call.c_str(), "progress %d/%d", &done, &total) != 2) continue;
    ++progress;
    EXPECT_GE(total, 1) << call;
    EXPECT_TRUE(done >= 0 && done <= total) << call;
    EXPECT_TRUE(done >= previous || done == 0) << call << " after " << previous;
    previous = done;
  }
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(progress), calls.end()), end)
      << "the end comes after every progress call";
}

struct EndCase {
  const char* name;
  const char* scenario;
  bool behind;  // another window is in front when the run ends
  std::vector<std::string> end;
};

class TaskbarEnd : public RunFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TaskbarEnd, ShowsTheRunsEnd) {
  const EndCase& c = GetParam();
  BringDialogToFront();
  Run(c.scenario);
  std::unique_ptr<FrontWindow> front;
  if (c.behind) {
    front = std::make_unique<FrontWindow>();
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == front->Window(); }, 5000));
  }
  Finish();
  ExpectProgressThenEnd(taskbar_.Calls(), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TaskbarEnd,
    ::testing::Values(EndCase{"SuccessClears", "success", false, {"clear"}},
                      EndCase{"ErrorShowsTheErrorState", "flash-bitflip", false, {"error"}},
                      EndCase{"NoModemShowsTheErrorState", "no-modem", false, {"error"}},
                      EndCase{"SuccessOutOfSightFlashes", "success", true, {"clear", "flash"}},
                      EndCase{"ErrorOutOfSightFlashes", "no-modem", true, {"error", "flash"}}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// A box of the program in front is the program in front: the run ends in
// sight.
TEST_F(TaskbarProgress, ABoxOfTheDialogInFrontIsInSight) {
  BringDialogToFront();
  Run("success");
  PostMessageW(dialog_.Handle(), WM_CLOSE, 0, 0);
  HWND refusal = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (refusal = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  SetForegroundWindow(refusal);
  ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == refusal; }, 5000));
  Finish();
  EXPECT_EQ(taskbar_.End(), std::vector<std::string>{"clear"});
  PostMessageW(GetDlgItem(refusal, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(refusal); }, 5000));
}

TEST_F(TaskbarProgress, TheShellsMessageReachesTheButton) {
  ASSERT_NE(taskbar_.created, 0u);
  SendMessageW(dialog_.Handle(), taskbar_.created, 0, 0);
  EXPECT_EQ(taskbar_.Calls(), std::vector<std::string>{"created"});
}

// The shell's taskbar list, recording what the button asks of it: "state
// normal", "value 333/1000" and so on, and "released" when let go.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecordingTaskbarList final : public ITaskbarList3 {
 public:
  explicit RecordingTaskbarList(std::vector<std::string>& calls) : calls_(calls) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (--references_ == 0) calls_.push_back("released");
    return references_;
  }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG total) override {
    calls_.push_back("value " + std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG state) override {
    const char* name = state == TBPF_NOPROGRESS ? "none" : state == TBPF_NORMAL ? "normal"
                       : state == TBPF_ERROR    ? "error" : "other";
    calls_.push_back(std::string("state ") + name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }

 private:
  std::vector<std::string>& calls_;
  ULONG references_ = 1;
};
#pragma GCC diagnostic pop

// What the lists record, and the lists; outlives the button, which lets its
// list go as it ends.
struct ShellRecord {
  std::vector<std::string> calls;
  std::vector<std::unique_ptr<RecordingTaskbarList>> lists;
};

// The shell's button over recording lists, a new one at each of the shell's
// "button created" messages (as after a restart of the shell).
class ButtonOverRecordingLists : public ShellTaskbarButton {
 public:
  explicit ButtonOverRecordingLists(ShellRecord& record) : record_(record) {}

 protected:
  ITaskbarList3* CreateList() override {
    record_.calls.push_back("list " + std::to_string(record_.lists.size() + 1));
    record_.lists.push_back(std::make_unique<RecordingTaskbarList>(record_.calls));
    return record_.lists.back().get();
  }

 private:
  ShellRecord& record_;
};

struct ButtonStep {
  enum Kind { Created, Progress, Error, Clear } kind;
  int done = 0;
  int total = 0;
};

struct ButtonCase {
  const char* name;
  std::vector<ButtonStep> steps;
  std::vector<std::string> calls;
};

class ShellButtonStates : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(ShellButtonStates, AskTheShellForWhatTheRunShows) {
  ShellRecord record;
  ButtonOverRecordingLists button(record);
  HWND window = CreateWindowExW(0, L"Static", L"button", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(button.Attach(window), 0u) << "the shell's message is registered";
  for (const ButtonStep& step : GetParam().steps) {
    switch (step.kind) {
      case ButtonStep::Created:
        button.OnButtonCreated();
        break;
      case ButtonStep::Progress:
        button.ShowProgress(step.done, step.total);
        break;
      case ButtonStep::Error:
        button.ShowError();
        break;
      case ButtonStep::Clear:
        button.Clear();
        break;
    }
  }
  EXPECT_EQ(record.calls, GetParam().calls);
  DestroyWindow(window);
}

constexpr ButtonStep CREATED{ButtonStep::Created};
constexpr ButtonStep ERROR_END{ButtonStep::Error};
constexpr ButtonStep CLEAR_END{ButtonStep::Clear};
constexpr ButtonStep Step(int done, int total) { return ButtonStep{ButtonStep::Progress, done, total}; }

INSTANTIATE_TEST_SUITE_P(
    Runs, ShellButtonStates,
    ::testing::Values(
        ButtonCase{"NothingBeforeTheButtonExists", {Step(0, 1), Step(3, 9), ERROR_END}, {}},
        ButtonCase{"TheNormalStateBeforeTheFirstValue",
                   {CREATED, Step(0, 1), Step(1, 4)},
                   {"list 1", "state none", "state normal", "value 0/1000", "value 250/1000"}},
        ButtonCase{"WhatWasAskedBeforeShowsOnceTheButtonExists",
                   {Step(2, 8), CREATED, Step(2, 8)},
                   {"list 1", "state normal", "value 250/1000"}},
        ButtonCase{"AStepTheButtonCannotShowAsksNothing",
                   {CREATED, Step(1, 3000), Step(2, 3000), Step(3, 3000), Step(6, 3000)},
                   {"list 1", "state none", "state normal", "value 0/1000", "value 1/1000", "value 2/1000"}},
        ButtonCase{"BeyondTheRangeIsFull", {CREATED, Step(12, 10), Step(-1, 10), Step(5, 0)},
                   {"list 1", "state none", "state normal", "value 1000/1000", "value 0/1000"}},
        ButtonCase{"AnErrorIsAFullRedButton",
                   {CREATED, Step(1, 4), ERROR_END},
                   {"list 1", "state none", "state normal", "value 250/1000", "state error", "value 1000/1000"}},
        ButtonCase{"SuccessClearsTheButton",
                   {CREATED, Step(4, 4), CLEAR_END},
                   {"list 1", "state none", "state normal", "value 1000/1000", "state none"}},
        ButtonCase{"AShellRestartShowsTheStateAgain",
                   {CREATED, Step(1, 4), CREATED, Step(1, 4), ERROR_END, CREATED},
                   {"list 1", "state none", "state normal", "value 250/1000", "released", "list 2", "state normal",
                    "value 250/1000", "state error", "value 1000/1000", "released", "list 3", "state error",
                    "value 1000/1000"}},
        ButtonCase{"ProgressAfterTheEndStartsAgainFromNormal",
                   {CREATED, ERROR_END, Step(1, 2)},
                   {"list 1", "state none", "state error", "value 1000/1000", "state normal", "value 500/1000"}}),
    [](const ::testing::TestParamInfo<ButtonCase>& param) { return std::string(param.param.name); });

// Under Wine the shell's list is a stub, and the shell never says the button
// exists: the real button, made to create its list, does no harm.
TEST(ShellTaskbarButton, DoesNoHarmWhereTheShellHasNoButton) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND window = CreateWindowExW(0, L"Static", L"button", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 50, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  {
    ShellTaskbarButton button;
    button.ShowProgress(1, 3);  // before the button exists
    EXPECT_NE(button.Attach(window), 0u);
    button.OnButtonCreated();
    button.ShowProgress(2, 3);
    button.ShowError();
    button.OnButtonCreated();  // the shell restarted
    button.Clear();
    button.FlashUntilActive();
  }
  EXPECT_TRUE(IsWindow(window));
  DestroyWindow(window);
  if (SUCCEEDED(com)) CoUninitialize();
}

// The log pane's menu, read where it is: in this process.
struct MenuItemShown {
  std::wstring text;
  bool greyed;
  bool operator==(const MenuItemShown&) const = default;
};

HWND OpenMenu() {
  HWND menu = nullptr;
  WaitFor([&] {
    menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu);
  }, 5000);
  return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

std::vector<MenuItemShown> Items(HWND menuWindow) {
  std::vector<MenuItemShown> items;
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    items.push_back({text, (state & (MF_GRAYED | MF_DISABLED)) != 0});
  }
  return items;
}

void Key(HWND window, WORD key) {
  PostMessageW(window, WM_KEYDOWN, key, 1);
  PostMessageW(window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

// Item n of the open menu, chosen with the keyboard.
bool Choose(HWND menu, int item) {
  for (int i = 0; i <= item; ++i) Key(menu, VK_DOWN);
  Key(menu, VK_RETURN);
  return WaitFor([&] { return !IsWindowVisible(menu); }, 5000);
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The clipboard's text once the dialog's thread has put it there: the menu
// closes before the dialog handles the item chosen, and the clipboard is the
// dialog's while it writes it.
std::wstring CopiedText(const std::wstring& expected) {
  std::wstring text;
  WaitFor([&] { return (text = ClipboardText()) == expected; }, 5000);
  return text;
}

void EmptyTheClipboard() {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  CloseClipboard();
}

using LogMenu = DialogFixture;

// As a right click in the control's client area asks for it.
void AskForTheMenu(HWND dialog, HWND control) {
  POINT at{20, 10};
  ClientToScreen(control, &at);
  PostMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), MAKELPARAM(at.x, at.y));
}

TEST_F(LogMenu, ItsItemsFollowWhatThePaneHolds) {
  const std::vector<MenuItemShown> texts = {{L"Копировать", true}, {L"Выделить все", true}, {L"Сохранить журнал обновления…", true}};
  AskForTheMenu(dialog_.Handle(), log_);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Items(menu), texts) << "an empty log: nothing to copy, select or save";
  Key(menu, VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 5000));

  LogMessage("Обновление модема...\r\n");
  AskForTheMenu(dialog_.Handle(), log_);
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Items(menu), (std::vector<MenuItemShown>{{L"Копировать", true}, {L"Выделить все", false}, {L"Сохранить журнал обновления…", false}}))
      << "no selection: nothing to copy";
  Key(menu, VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 5000));

  SendMessageA(log_, EM_SETSEL, 2, 5);
  PostMessageW(log_, WM_KEYDOWN, VK_APPS, 1);
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr) << "the menu key opens it";
  EXPECT_EQ(Items(menu), (std::vector<MenuItemShown>{{L"Копировать", false}, {L"Выделить все", false}, {L"Сохранить журнал обновления…", false}}));
  Key(menu, VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 5000));
}

TEST_F(LogMenu, OtherControlsHaveNone) {
  LogMessage("Обновление модема...\r\n");
  AskForTheMenu(dialog_.Handle(), GetDlgItem(dialog_.Handle(), IDC_INTRO));
  AskForTheMenu(dialog_.Handle(), dialog_.Handle());
  // The posts are handled in order: once the log's menu is open, the two
  // before it have been handled.
  AskForTheMenu(dialog_.Handle(), log_);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  int menus = 0;
  EnumThreadWindows(GetWindowThreadProcessId(dialog_.Handle(), nullptr), CountMenus, reinterpret_cast<LPARAM>(&menus));
  EXPECT_EQ(menus, 1);
  Key(menu, VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 5000));
}

TEST_F(LogMenu, SelectAllThenCopyPutsTheWholeLogOnTheClipboard) {
  LogMessage("Используем прошивку: версия: %s\r\n", "5.2.2061052106");
  LogMessage("%s", TIMEOUT_ERROR);
  const std::wstring log = Text();
  EmptyTheClipboard();
  AskForTheMenu(dialog_.Handle(), log_);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Choose(menu, 1));
  EXPECT_EQ(Selection().cpMin, 0);
  EXPECT_GE(Selection().cpMax, Length(log));
  AskForTheMenu(dialog_.Handle(), log_);
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(Choose(menu, 0));
  EXPECT_EQ(CopiedText(log), log);
}

// A log line that comes while the menu is open moves the pane's caret to the
// end; the copy is of what was selected when the menu opened.
TEST_F(LogMenu, CopyTakesTheSelectionTheMenuOpenedOn) {
  LogMessage("Обновление модема...\r\n");
  LogMessage("Проверка обновления...\r\n");
  const std::wstring log = Text();
  const LONG second = static_cast<LONG>(log.find(L"Проверка"));
  SendMessageA(log_, EM_SETSEL, static_cast<WPARAM>(second), second + 8);
  EmptyTheClipboard();
  AskForTheMenu(dialog_.Handle(), log_);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  LogMessage("Модем успешно обновлен.\r\n");
  EXPECT_EQ(Selection().cpMin, Selection().cpMax) << "the append left the caret at the end";
  ASSERT_TRUE(Choose(menu, 0));
  EXPECT_EQ(CopiedText(L"Проверка"), L"Проверка");
}

// Line breaks as the pane may keep them, and the file's bytes.
struct CrLfCase {
  const char* name;
  std::wstring text;
  std::wstring expected;
};

class LogExportLines : public ::testing::TestWithParam<CrLfCase> {};

TEST_P(LogExportLines, EveryLineBreakIsCrLf) { EXPECT_EQ(WithCrLf(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Breaks, LogExportLines,
    ::testing::Values(CrLfCase{"Empty", L"", L""}, CrLfCase{"CrLfKept", L"a\r\nb\r\n", L"a\r\nb\r\n"},
                      CrLfCase{"LoneCr", L"a\rb\r", L"a\r\nb\r\n"}, CrLfCase{"LoneLf", L"a\nb", L"a\r\nb"},
                      CrLfCase{"CrCrLf", L"a\r\r\nb", L"a\r\n\r\nb"}, CrLfCase{"LfCr", L"a\n\rb", L"a\r\n\r\nb"},
                      CrLfCase{"LeadingBreak", L"\r\nОШИБКА:", L"\r\nОШИБКА:"}),
    [](const ::testing::TestParamInfo<CrLfCase>& param) { return std::string(param.param.name); });

TEST(LogExport, FileIsUtf8WithAByteOrderMark) {
  EXPECT_EQ(LogFileBytes(L""), "\xEF\xBB\xBF");
  // "Ок\r" with a lone CR: О is D0 9E, к is D0 BA in UTF-8.
  EXPECT_EQ(LogFileBytes(L"\x041E\x043A\r"), "\xEF\xBB\xBF\xD0\x9E\xD0\xBA\r\n");
}

TEST(LogExport, WritesTheFileAndReplacesOne) {
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring path = std::wstring(folder) + L"log-export-test.txt";
  ASSERT_EQ(WriteLogFile(path, L"старый журнал, длиннее нового\r\n"), 0u);
  ASSERT_EQ(WriteLogFile(path, L"\r\nОШИБКА: таймаут\r\n"), 0u);
  std::FILE* in = _wfopen(path.c_str(), L"rb");
  ASSERT_NE(in, nullptr);
  std::string bytes(256, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  DeleteFileW(path.c_str());
  EXPECT_EQ(bytes, LogFileBytes(L"\r\nОШИБКА: таймаут\r\n"));
}

TEST(LogExport, AFailedWriteGivesTheSystemsError) {
  EXPECT_EQ(WriteLogFile(L"C:\\no such folder\\for a log\\log.txt", L"x"), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(LogExport, DefaultNameHoldsTheDateAndTime) {
  SYSTEMTIME time{};
  time.wYear = 2026;
  time.wMonth = 1;
  time.wDay = 8;
  time.wHour = 9;
  time.wMinute = 5;
  time.wSecond = 59;
  EXPECT_EQ(DefaultLogFileName(time), L"LumoTarvelUpdate-2026-01-08-0905.txt");
}

TEST(LogExport, ClipboardHoldsTheTextWithCrLf) {
  EmptyTheClipboard();
  ASSERT_TRUE(CopyToClipboard(nullptr, L"Модем успешно обновлен.\r"));
  EXPECT_EQ(ClipboardText(), L"Модем успешно обновлен.\r\n");
}

// ENDSESSION_LOGOFF, whose top bit the headers write as a negative number.
constexpr std::uint32_t LogOffFlag() { return 0x80000000u; }

// A user who selects, drags and moves the caret in the log as fast as the
// system lets them, while lines come in: each line is appended whole on the
// dialog's thread, so none lands in the user's selection, none is lost, and
// the marker's colour goes to the marker alone.
TEST_F(LogPane, ASelectionStormCannotReceiveALineOrItsColour) {
  std::atomic<bool> stop{false};
  std::atomic<long> selections{0};
  std::thread storm([&] {
    LONG at = 0;
    while (!stop) {
      CHARRANGE all{0, -1};
      SendMessageA(log_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
      SendMessageA(log_, EM_SETSEL, static_cast<WPARAM>(at % 7), at % 40);
      SendMessageW(log_, WM_KEYDOWN, VK_LEFT, 1);
      SendMessageW(log_, WM_KEYUP, VK_LEFT, static_cast<LPARAM>(0xC0000001u));
      SendMessageW(log_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
      SendMessageW(log_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60 + at % 50, 20));
      SendMessageW(log_, WM_LBUTTONUP, 0, MAKELPARAM(60 + at % 50, 20));
      ++at;
      ++selections;
    }
  });
  std::wstring expected;
  for (int line = 0; line < 400; ++line) {
    if (line % 97 == 13) {
      LogMessage("%s", TIMEOUT_ERROR);
      expected += L"\r\nОШИБКА: таймаут ожидания ответа устройства\r\n";
    } else {
      LogMessage("Строка журнала %d\r\n", line);
      expected += L"Строка журнала " + std::to_wstring(line) + L"\r\n";
    }
  }
  stop = true;
  storm.join();
  EXPECT_GT(selections.load(), 20) << "the storm ran";
  SendMessageW(log_, WM_LBUTTONUP, 0, 0);
  const std::wstring text = Text();
  ASSERT_EQ(text, expected);
  const auto first = static_cast<LONG>(text.find(MARKER));
  ExpectRange(0, first, BLACK);
  ExpectRange(first, first + 7, MARKER_RED);
  ExpectRange(first + 7, Length(text), BLACK);
}

// The window that has the keyboard focus on the dialog's thread.
HWND FocusOn(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
  return info.hwndFocus;
}

// The worker's questions: a warning box owned by the dialog, its text as
// UTF-16 (right whatever the ANSI code page), "Да" and "Нет" with "Нет" the
// default; the worker waits for the answer.
enum class Press { Yes, No, Enter };

struct QuestionCase {
  const char* name;
  Press press;
  bool answer;
};

class Question : public DialogFixture, public ::testing::WithParamInterface<QuestionCase> {};

const wchar_t QUESTION_CAPTION[] = L"Внимание! Обновление модема Lumo Tarvel";

TEST_P(Question, IsAnsweredAsTheUserPresses) {
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = AskUser("Вопрос номер %d: стереть блок?", 7) ? 1 : 0; });
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  EXPECT_EQ(Caption(box), QUESTION_CAPTION);
  EXPECT_EQ(Caption(GetDlgItem(box, 0xFFFF)), L"Вопрос номер 7: стереть блок?");
  EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
  EXPECT_NE(GetDlgItem(box, IDNO), nullptr);
  EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
  const auto style = static_cast<DWORD>(GetWindowLongW(GetDlgItem(box, IDNO), GWL_STYLE));
  EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON)) << "\"Нет\" is the default";
  Sleep(200);
  EXPECT_EQ(answer.load(), -1) << "the worker waits for the answer";
  switch (GetParam().press) {
    case Press::Yes:
      PostMessageW(GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
      break;
    case Press::No:
      PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
      break;
    case Press::Enter:
      // Enter, where the box has put the keyboard's focus.
      PostMessageW(FocusOn(box) != nullptr ? FocusOn(box) : box, WM_KEYDOWN, VK_RETURN, 0x001C0001);
      break;
  }
  worker.join();
  EXPECT_EQ(answer.load(), GetParam().answer ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, Question,
                         ::testing::Values(QuestionCase{"Yes", Press::Yes, true}, QuestionCase{"No", Press::No, false},
                                           QuestionCase{"TheDefault", Press::Enter, false}),
                         [](const ::testing::TestParamInfo<QuestionCase>& param) { return std::string(param.param.name); });

TEST(QuestionWithoutDialog, IsAnsweredNo) {
  ASSERT_EQ(g_pMainDialog, nullptr);
  EXPECT_FALSE(AskUser("%s", "Стереть блок?"));
}

using QuestionDuringRun = RunFixture;

// While the worker waits for an answer the dialog obeys the run's rules: a
// close shows the refusal, the other requests change nothing, log-off is
// refused; the run goes on after the answer, and only Exit ends the program
// after it.
TEST_F(QuestionDuringRun, EndRequestsWhileItIsOpenLeaveTheRunGoing) {
  Run("success");
  std::atomic<int> answer{-1};
  std::thread asker([&] { answer = AskUser("%s", "Стереть блок?") ? 1 : 0; });
  HWND question = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (question = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  PostMessageW(dialog_.Handle(), WM_CLOSE, 0, 0);
  HWND refusal = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    const HWND box = OwnedBox(dialog_.Handle());
    return box != question && (refusal = box) != nullptr;
  }, 5000)) << "the close is refused with a box";
  EXPECT_EQ(Caption(GetDlgItem(refusal, 0xFFFF)), L"Дождитесь завершения процесса обновления микропрограммы!");
  PostMessageW(GetDlgItem(refusal, IDOK), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(refusal); }, 5000));
  PostMessageW(dialog_.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  PostMessageW(dialog_.Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  PostThreadMessageW(GetWindowThreadProcessId(dialog_.Handle(), nullptr), WM_QUIT, 0, 0);
  DWORD_PTR endSession = 1;
  SendMessageTimeoutW(dialog_.Handle(), WM_QUERYENDSESSION, 0, static_cast<LPARAM>(LogOffFlag()), SMTO_NORMAL, 5000,
                      &endSession);
  EXPECT_EQ(endSession, 0u) << "log-off is refused while the question is open";
  Sleep(300);
  ASSERT_TRUE(IsWindow(question)) << "the question is still open";
  EXPECT_TRUE(IsWindowVisible(dialog_.Handle()));
  PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
  asker.join();
  EXPECT_EQ(answer.load(), 1);
  Finish();
  EXPECT_TRUE(IsWindowVisible(dialog_.Handle())) << "the dialog is there after the run";
}

// Log-off and shutdown are refused from the click on: while the confirmation
// is open a "Да" would start the flash; answered "Нет", they are let through.
struct EndSessionCase {
  const char* name;
  std::uint32_t kind;  // WM_QUERYENDSESSION's lParam
};

class EndSessionDuringConfirmation : public RunFixture, public ::testing::WithParamInterface<EndSessionCase> {};

TEST_P(EndSessionDuringConfirmation, IsRefusedUntilTheAnswerIsNo) {
  sim::SetUpStandardHost(world_, sim::ShortImage());
  ASSERT_TRUE(sim::ApplyScenario("success", world_));
  SimPlatformAttach(&world_);
  auto query = [this] {
    DWORD_PTR answer = 7;
    SendMessageTimeoutW(dialog_.Handle(), WM_QUERYENDSESSION, 0, static_cast<LPARAM>(GetParam().kind), SMTO_NORMAL, 5000,
                        &answer);
    return answer;
  };
  EXPECT_EQ(query(), 1u) << "before the click";
  PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  EXPECT_EQ(query(), 0u) << "while the confirmation is open";
  PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return OwnedBox(dialog_.Handle()) == nullptr; }, 5000));
  EXPECT_EQ(query(), 1u) << "after \"Нет\"";
  EXPECT_TRUE(world_.host.events.empty()) << "the service manager was left alone";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndSessionDuringConfirmation,
                         ::testing::Values(EndSessionCase{"Shutdown", 0}, EndSessionCase{"LogOff", LogOffFlag()},
                                           EndSessionCase{"Critical", ENDSESSION_CRITICAL}),
                         [](const ::testing::TestParamInfo<EndSessionCase>& param) { return std::string(param.param.name); });

using SessionDuringRun = RunFixture;

// The shutdown block from the dialog's thread around the whole run, the
// keep-awake on the worker's own thread around its work (the setting belongs
// to the thread that makes it), and nothing left on after the run.
TEST_F(SessionDuringRun, IsGuardedFromTheStartToTheEnd) {
  Run("success");
  EXPECT_EQ(session_.Calls(), (std::vector<std::string>{"dialog: block reason", "worker: awake on"}))
      << "before the worker's first log line";
  Finish();
  EXPECT_EQ(session_.Calls(), (std::vector<std::string>{"dialog: block reason", "worker: awake on", "worker: awake off",
                                                        "dialog: no block reason"}));
}

TEST_F(SessionDuringRun, AnUpdateAnsweredNoLeavesTheSessionAlone) {
  sim::SetUpStandardHost(world_, sim::ShortImage());
  ASSERT_TRUE(sim::ApplyScenario("success", world_));
  SimPlatformAttach(&world_);
  PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return OwnedBox(dialog_.Handle()) == nullptr; }, 5000));
  HandlePosted();
  EXPECT_TRUE(session_.Calls().empty());
}

using Keyboard = RunFixture;

// Exit has the focus at the start (Enter ends the program at once, as the
// only tab stop had it), Tab reaches the log pane and leaves it, and after a
// run the focus is on Exit again, not on the disabled Update.
TEST_F(Keyboard, FocusStartsOnExitReachesTheLogAndComesBackToExitAfterTheRun) {
  BringDialogToFront();
  EXPECT_EQ(FocusOn(dialog_.Handle()), exit_);
  std::vector<HWND> reached;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(dialog_.Handle(), WM_NEXTDLGCTL, 0, FALSE);
    reached.push_back(FocusOn(dialog_.Handle()));
  }
  EXPECT_NE(std::find(reached.begin(), reached.end(), log_), reached.end()) << "Tab reaches the log pane";
  // Tab in the pane goes on to the next control.
  SetForegroundWindow(dialog_.Handle());
  SendMessageW(dialog_.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(log_), TRUE);
  ASSERT_EQ(FocusOn(dialog_.Handle()), log_);
  PostMessageW(log_, WM_KEYDOWN, VK_TAB, 0x000F0001);
  EXPECT_TRUE(WaitFor([&] { return FocusOn(dialog_.Handle()) != log_; }, 5000)) << "Tab leaves the pane";
  Run("success");
  Finish();
  EXPECT_TRUE(WaitFor([&] { return FocusOn(dialog_.Handle()) == exit_; }, 5000)) << "the focus is on Exit after the run";
}

// A screen reader's name for the two panes that show no name of their own.
std::wstring AccessibleName(HWND control) {
  IAccessible* accessible = nullptr;
  // IAccessible's id, spelt here: the 64-bit import libraries define the
  // system's constant twice.
  constexpr IID accessibleId = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), accessibleId,
                                        reinterpret_cast<void**>(&accessible))) ||
      accessible == nullptr)
    return L"(no accessible object)";
  VARIANT self;
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::wstring text = SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr ? name : L"(no name)";
  SysFreeString(name);
  accessible->Release();
  return text;
}

using ScreenReader = DialogFixture;

TEST_F(ScreenReader, ReadsTheNamesOfTheProgressBarAndTheLog) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_EQ(AccessibleName(bar_), L"Ход обновления");
  EXPECT_EQ(AccessibleName(log_), L"Журнал обновления");
  if (SUCCEEDED(com)) CoUninitialize();
}

using Clipboard = DialogFixture;

// Another program holds the clipboard open: a moment is waited out, longer
// is told in a box.
TEST_F(Clipboard, ABusyClipboardIsTriedAgainThenToldInABox) {
  LogMessage("Обновление модема...\r\n");
  SendMessageA(log_, EM_SETSEL, 0, 10);
  auto copyWhileHeld = [this](DWORD holdMs) {
    std::atomic<bool> held{false};
    std::thread holder([holdMs, &held] {
      HWND owner = CreateWindowExW(0, L"Static", L"clipboard holder", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      held = OpenClipboard(owner) != FALSE;
      Sleep(holdMs);
      CloseClipboard();
      DestroyWindow(owner);
    });
    EXPECT_TRUE(WaitFor([&] { return held.load(); }, 5000));
    AskForTheMenu(dialog_.Handle(), log_);
    HWND menu = OpenMenu();
    EXPECT_NE(menu, nullptr);
    if (menu != nullptr) {
      EXPECT_TRUE(Choose(menu, 0));
    }
    return holder;
  };
  EmptyTheClipboard();
  copyWhileHeld(150).join();
  EXPECT_EQ(CopiedText(L"Обновление"), L"Обновление") << "a moment's hold is waited out";
  EXPECT_EQ(OwnedBox(dialog_.Handle()), nullptr);

  std::thread holder = copyWhileHeld(3000);
  HWND box = nullptr;
  EXPECT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000)) << "the failure is told";
  if (box != nullptr) {
    EXPECT_EQ(Caption(GetDlgItem(box, 0xFFFF)),
              L"Не удалось скопировать текст журнала: буфер обмена занят другой программой. Повторите копирование "
              L"чуть позже.");
    EXPECT_EQ(Caption(box), L"Копирование журнала");
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  }
  holder.join();
}

// Under a high-contrast theme the log's error marker keeps a mark of its own
// besides its colour, and the text takes the system's; back in the normal
// colours, the marker is dark red again and the rest black.
using HighContrast = DialogFixture;

TEST_F(HighContrast, TheMarkerIsBoldInTheSystemsColoursAndRedAgainAfter) {
  LogMessage("Обновление модема...\r\n");
  LogMessage("%s", TIMEOUT_ERROR);
  const auto marker = static_cast<LONG>(Text().find(MARKER));
  dialog_.highContrast = 1;
  SendMessageW(dialog_.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  LogMessage("Проверка обновления...\r\n");
  const CHARFORMATA format = FormatAt(marker);
  EXPECT_TRUE((format.dwEffects & CFE_BOLD) != 0) << "the marker is bold";
  EXPECT_EQ(format.crTextColor, GetSysColor(COLOR_WINDOWTEXT));
  for (const LONG at : {LONG{0}, marker + 8, Length(Text()) - 2}) {
    const CHARFORMATA other = FormatAt(at);
    EXPECT_EQ(other.dwEffects & CFE_BOLD, 0u) << "position " << at;
    EXPECT_EQ(other.crTextColor, GetSysColor(COLOR_WINDOWTEXT)) << "position " << at;
  }
  dialog_.highContrast = 0;
  SendMessageW(dialog_.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  const CHARFORMATA normal = FormatAt(marker);
  EXPECT_EQ(normal.dwEffects & CFE_BOLD, 0u);
  EXPECT_EQ(normal.crTextColor, MARKER_RED);
  ExpectRange(0, marker, BLACK);
  ExpectRange(marker + 7, Length(Text()), BLACK);
}

// The panes' background is the system's window colour under a high-contrast
// theme: the colour the pane paints is read back from the screen.
TEST_F(HighContrast, ThePanesTakeTheSystemsWindowColour) {
  dialog_.highContrast = 1;
  SendMessageW(dialog_.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  // The colour a rich edit pane paints at its bottom right, where no text is.
  auto paneColour = [](HWND pane) {
    RECT client{};
    GetClientRect(pane, &client);
    UpdateWindow(pane);
    HDC dc = GetDC(pane);
    const COLORREF colour = GetPixel(dc, client.right - 3, client.bottom - 3);
    ReleaseDC(pane, dc);
    return colour;
  };
  RedrawWindow(dialog_.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(200);
  EXPECT_EQ(paneColour(log_), GetSysColor(COLOR_WINDOW));
  dialog_.highContrast = 0;
  SendMessageW(dialog_.Handle(), WM_SYSCOLORCHANGE, 0, 0);
  RedrawWindow(dialog_.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(200);
  EXPECT_EQ(paneColour(log_), RGB(230, 230, 230));
}

// A second copy of the program (or any holder of the computer's update lock):
// the click touches nothing, says so in a box and brings the other copy's
// window to the front; once the lock is free, the click asks as always.
using SecondCopy = RunFixture;

TEST_F(SecondCopy, TouchesNothingTellsAndBringsTheOtherToTheFront) {
  sim::SetUpStandardHost(world_, sim::ShortImage());
  ASSERT_TRUE(sim::ApplyScenario("success", world_));
  SimPlatformAttach(&world_);
  // The other copy: its window, with a run's time in its caption, and its
  // lock, held on a thread of its own.
  HWND other = nullptr;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> taken{-1};
  std::thread copy([&] {
    other = CreateWindowExW(0, L"#32770", (std::wstring(L"Прошло 1:10 — ") + TITLE).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300, 200, 100, nullptr, nullptr, nullptr, nullptr);
    UpdateLock lock;
    taken = lock.Take() == LockResult::Taken ? 1 : 0;
    while (MsgWaitForMultipleObjects(1, &release, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    lock.Release();
    DestroyWindow(other);
  });
  ASSERT_TRUE(WaitFor([&] { return taken.load() != -1; }, 5000));
  ASSERT_EQ(taken.load(), 1);
  BringDialogToFront();
  PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  EXPECT_EQ(Caption(GetDlgItem(box, 0xFFFF)),
            L"Модем уже обновляется в другом окне этой программы. Дождитесь окончания обновления в том окне.");
  EXPECT_EQ(GetDlgItem(box, IDYES), nullptr) << "no confirmation";
  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == other; }, 5000)) << "the other copy is in front";
  HandlePosted();
  EXPECT_TRUE(world_.host.events.empty()) << "no service call";
  EXPECT_EQ(world_.driver.RequestCount(), 0u) << "no device request";
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog_.Handle(), IDC_UPDATE))) << "Update may be pressed again";
  EXPECT_TRUE(session_.Calls().empty());
  SetEvent(release);
  copy.join();
  CloseHandle(release);
  // Free again: the confirmation.
  PostMessageW(GetDlgItem(dialog_.Handle(), IDC_UPDATE), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return (box = OwnedBox(dialog_.Handle())) != nullptr; }, 5000));
  EXPECT_NE(GetDlgItem(box, IDYES), nullptr) << "the confirmation";
  PostMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return OwnedBox(dialog_.Handle()) == nullptr; }, 5000));
}

// A copy that ended in the middle of its run without giving the lock back
// (it crashed, or was killed): the next copy updates.
TEST_F(SecondCopy, ALockLeftByACopyThatDiedIsTaken) {
  std::thread died([] {
    UpdateLock* lock = new UpdateLock();
    EXPECT_EQ(lock->Take(), LockResult::Taken);
    // The thread ends holding it, its handle left open: an abandoned mutex.
  });
  died.join();
  Run("success");
  Finish();
  EXPECT_NE(PaneTextOf(log_).find(L"Модем успешно обновлен."), std::wstring::npos) << "the run updated the modem";
}

}  // namespace
