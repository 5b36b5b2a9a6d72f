// The main dialog's log pane and progress handler, in this process: the dialog
// runs modally on a UI thread of its own, as in the program, and the test
// thread plays the worker, logging through LogMessage and posting progress.
// The pane is read as the UTF-16 it holds, so the checks mean the same under
// every ANSI code page (run-dialog-tests runs them under several; with
// LUMO_EXPECT_ACP set, the first test checks that the locale took). Then the
// dialog layer's modal loop: what may end it and what may not.
// Needs a display (run by run-dialog-tests).
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "resources/resource_ids.h"
#include "ui/notification_sinks.h"
#include "app/system_library.h"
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

void LoadDialogLibraries() {
  LoadSystemLibrary(L"riched32.dll");
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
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
  std::wstring Text() const {
    GETTEXTLENGTHEX measure{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT length = SendMessageA(log_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&measure), 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    GETTEXTEX how{static_cast<DWORD>(text.size() * sizeof(wchar_t)), GT_DEFAULT, 1200, nullptr, nullptr};
    const LRESULT copied = SendMessageA(log_, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&how), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return text;
  }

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

  UpdaterDialog dialog_;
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

}  // namespace
