#include "ui/notification_sinks.h"

#include <cstdarg>
#include <cstdio>

MainDialogSink* g_pMainDialog = nullptr;

namespace {

const char FORMAT_FAILED_TEXT[] = "\r\nОШИБКА: не удалось сформировать текст сообщения\r\n";

}  // namespace

void LogMessage(const char* format, ...) {
  MainDialogSink* dialog = g_pMainDialog;
  if (dialog == nullptr) return;
  char buffer[LOG_BUFFER_SIZE];
  std::va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // A text the formatter refuses (an argument it cannot convert) would vanish
  // without a trace; the log says that a line is missing instead.
  dialog->AppendLogText(written < 0 ? FORMAT_FAILED_TEXT : buffer);
}

bool AskUser(const char* format, ...) {
  MainDialogSink* dialog = g_pMainDialog;
  if (dialog == nullptr) return false;
  char buffer[LOG_BUFFER_SIZE];
  std::va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  // A question that cannot be put is not answered "Да".
  if (written < 0) return false;
  return dialog->AskYesNo(buffer);
}

void PostProgressReset(std::int32_t value) {
  if (g_pMainDialog != nullptr) g_pMainDialog->PostProgress(PROGRESS_RESET, value);
}

void PostProgressStep() {
  if (g_pMainDialog != nullptr) g_pMainDialog->PostProgress(PROGRESS_STEP, 0);
}

void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) {
  if (g_pMainDialog != nullptr) g_pMainDialog->PostRunTime(elapsedMs, leftMs);
}
