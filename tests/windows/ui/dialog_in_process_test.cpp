// The main dialog's log pane and progress handler, in this process: the dialog
// runs modally on a UI thread of its own, as in the program, and the test
// thread plays the worker, logging through LogMessage and posting progress.
// Needs a display (run by run-dialog-tests).
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <richedit.h>

#include <gtest/gtest.h>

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

class DialogFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadSystemLibrary(L"riched32.dll");
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
  }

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

  std::string Text() const {
    const LRESULT length = SendMessageA(log_, WM_GETTEXTLENGTH, 0, 0);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(log_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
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

  static LONG Length(const std::string& text) { return static_cast<LONG>(text.size()); }

  UpdaterDialog dialog_;
  std::thread ui_;
  HWND log_ = nullptr;
  HWND bar_ = nullptr;
};

using LogPane = DialogFixture;

TEST_F(LogPane, FirstLineIsBlackAt174TwipsWithTheCaretAtTheEnd) {
  LogMessage("Обновление модема...\r\n");
  const std::string text = Text();
  EXPECT_EQ(text, "Обновление модема...\r\n");
  EXPECT_EQ(Selection().cpMin, Length(text));
  EXPECT_EQ(Selection().cpMax, Length(text));
  ExpectRange(0, Length(text), BLACK);
}

TEST_F(LogPane, FirstMarkerIsDarkRedAndNothingElse) {
  LogMessage("Используем прошивку: версия: %s\r\n", "5.2.2061052106");
  const LONG n = Length(Text());
  LogMessage("%s", TIMEOUT_ERROR);
  const std::string text = Text();
  EXPECT_EQ(Selection().cpMin, Length(text));
  ASSERT_EQ(text.find("ОШИБКА:"), static_cast<std::size_t>(n + 2));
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
  const std::string text = Text();
  const auto first = static_cast<LONG>(text.find("ОШИБКА:"));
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
  const std::string longest(273, 'x');
  LogMessage("%s", longest.c_str());
  EXPECT_EQ(Text(), longest);
}

TEST_F(LogPane, VerdictAfterALongLogIsKept) {
  // Far beyond the 32 KiB a rich edit control holds by default (Wine does
  // not hold EM_REPLACESEL to that limit, Windows does).
  EXPECT_GE(SendMessageA(log_, EM_GETLIMITTEXT, 0, 0), 1 << 20);
  const std::string line = std::string(1900, '.') + "\r\n";
  for (int i = 0; i < 20; ++i) LogMessage("%s", line.c_str());
  LogMessage("Модем успешно обновлен.\r\n");
  const std::string text = Text();
  EXPECT_EQ(text.size(), 20 * line.size() + 25);
  EXPECT_EQ(text.substr(text.size() - 25), "Модем успешно обновлен.\r\n");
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
                      ProgressCase{"ResetThenAllSteps", {{0, 31}, {2, 0}, {2, 0}, {2, 0}}, 31, 3},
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

}  // namespace
