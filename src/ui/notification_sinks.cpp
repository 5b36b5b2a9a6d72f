#include "ui/notification_sinks.h"

#include <cstdarg>
#include <cstdio>

MainDialogSink* g_pMainDialog = nullptr;

void LogMessage(const char* format, ...) {
  MainDialogSink* dialog = g_pMainDialog;
  if (dialog == nullptr) return;
  char buffer[LOG_BUFFER_SIZE];
  std::va_list arguments;
  va_start(arguments, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (written < 0) return;
  dialog->AppendLogText(buffer);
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
