/*
 * Turns the power check's result into one message box and its answer, keeping every text in code
 * page 1251 until Show converts it to UTF-16 for the call.
 */
#include "app/update_confirmation.h"

#include <string>

#include "app/framework/wide_text.h"
#include "host/power_check.h"

namespace {

int Show(HWND owner, const char* text, const char* caption, UINT type) {
  return MessageBoxW(owner, WideFromCp1251(text).c_str(), WideFromCp1251(caption).c_str(), type);
}

}  // namespace

int AskToStartUpdate(HWND owner, const char* confirmText, const char* caption) {
  const PowerAdvice advice = CheckPowerForUpdate();
  char adviceText[512];
  FormatPowerAdvice(advice, adviceText, sizeof adviceText);
  if (advice.verdict == PowerVerdict::TooLow) {
    Show(owner, adviceText, caption, MB_OK | MB_ICONWARNING);
    // The warning box has only an OK button, so its own answer is dropped and the caller gets the
    // same result as a No.
    return IDNO;
  }
  // The confirmation's own text follows the advice unchanged.
  const std::string question = std::string(adviceText) + confirmText;
  return Show(owner, question.c_str(), caption, MB_YESNO | MB_ICONQUESTION);
}
