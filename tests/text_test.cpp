// The program's texts are code page 1251 bytes; the log buffer never overflows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/sim_fixture.h"

namespace {

TEST(ProgramText, RussianLiteralsAreCodePage1251Bytes) {
  // "ОШИБКА:" in code page 1251; a UTF-8 build would give 13 bytes starting D0 9E.
  const std::string marker = "ОШИБКА:";
  EXPECT_EQ(Hex(marker.data(), marker.size()), "ced8c8c1cac03a");
  const std::string updating = "Обновление модема...\r\n";
  EXPECT_EQ(Hex(updating.data(), updating.size()),
            "cee1edeee2ebe5ede8e520eceee4e5ece02e2e2e0d0a");
}

class LogMessageTest : public SimFixture {};

TEST_F(LogMessageTest, FormatsLikePrintf) {
  LogMessage("\r\nОШИБКА: неизвестная ошибка. (код %d)\r\n", 1450);
  LogMessage("%08x|%X|%s", 0xABCu, 0xBEEFu, "5.2.2061052106");
  ASSERT_EQ(dialog.lines.size(), 2u);
  EXPECT_EQ(dialog.lines[0], "\r\nОШИБКА: неизвестная ошибка. (код 1450)\r\n");
  EXPECT_EQ(dialog.lines[1], "00000abc|BEEF|5.2.2061052106");
}

TEST_F(LogMessageTest, LongTextIsCutAtTheBufferAndNothingIsWrittenPastIt) {
  const std::string longText(5000, 'x');
  LogMessage("%s", longText.c_str());
  ASSERT_EQ(dialog.lines.size(), 1u);
  EXPECT_EQ(dialog.lines[0], std::string(LOG_BUFFER_SIZE - 1, 'x'));
}

TEST_F(LogMessageTest, ATextTheFormatterFailsOnIsReplacedByAFixedErrorLine) {
  const wchar_t unconvertible[] = L"\x0416";  // no single-byte form in the C locale
  if (std::snprintf(nullptr, 0, "%ls", unconvertible) >= 0) {
    GTEST_SKIP() << "this formatter converts every wide character";
  }
  LogMessage("%ls", unconvertible);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"\r\nОШИБКА: не удалось сформировать текст сообщения\r\n"}));
}

// Once the dialog is gone nothing reaches it, and nothing is formatted for
// nobody: the argument below is no text (it has no terminating zero), and
// formatting it would read past its block, which the sanitizer build reports.
TEST(NotificationSinks, SilentOnceNoDialogIsRegistered) {
  RecordingDialog gone;
  g_pMainDialog = &gone;
  LogMessage("%s", "heard");
  PostProgressReset(5);
  g_pMainDialog = nullptr;
  const std::unique_ptr<char[]> unterminated(new char[4]{'l', 'o', 's', 't'});
  LogMessage("%s", unterminated.get());
  PostProgressReset(7);
  PostProgressStep();
  EXPECT_EQ(gone.lines, (std::vector<std::string>{"heard"}));
  EXPECT_EQ(gone.progress, (std::vector<ProgressPost>{{PROGRESS_RESET, 5}}));
}

TEST_F(LogMessageTest, ProgressPostsCarryKindAndValue) {
  PostProgressReset(31);
  PostProgressStep();
  EXPECT_EQ(dialog.progress, (std::vector<ProgressPost>{{PROGRESS_RESET, 31}, {PROGRESS_STEP, 0}}));
  EXPECT_EQ(WM_UPDATE_PROGRESS, 1124u);
}

}  // namespace

#include "cp1251_utf8.h"

namespace {

TEST(Cp1251ToUtf8, ConvertsTheWholeCodePage) {
  // u8 literals stay UTF-8 whatever the execution character set is.
  const std::u8string expected = u8"ОШИБКА: ёЁ №«»—Ђџ ascii\r\n";
  const std::string converted = Cp1251ToUtf8("ОШИБКА: ёЁ №«»—Ђџ ascii\r\n");
  EXPECT_EQ(converted, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD") << "the one undefined byte";
}

}  // namespace
