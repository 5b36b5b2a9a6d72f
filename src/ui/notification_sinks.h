// How the update worker tells the dialog what it does: log lines, sent
// synchronously, and progress, posted. Both are silent while no dialog is
// registered, so the engine runs without a user interface.
#pragma once

#include <cstdint>

// The window message that carries progress: wParam the kind, lParam the value.
inline constexpr unsigned WM_UPDATE_PROGRESS = 0x0400 + 100;  // WM_USER + 100 = 1124

enum ProgressKind : int {
  PROGRESS_RESET = 0,  // range 0 to value, step 1, position 0
  PROGRESS_SET = 1,    // position set to value
  PROGRESS_STEP = 2,   // position advanced by one step
};

// What the registered dialog offers: its log pane, and its window to post to.
class MainDialogSink {
 public:
  virtual ~MainDialogSink() = default;
  // Appends one zero-terminated code page 1251 text; returns when it is shown.
  virtual void AppendLogText(const char* text) = 0;
  // Posts WM_UPDATE_PROGRESS with kind and value; does not wait.
  virtual void PostProgress(int kind, std::int32_t value) = 0;
  // Posts the run's time (see PostRunTime); does not wait. A dialog that
  // shows no time keeps this default, which drops it.
  virtual void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) {
    (void)elapsedMs;
    (void)leftMs;
  }
  // Asks the user a yes-or-no question (one zero-terminated code page 1251
  // text, the whole wording) and returns when it is answered: true for "Да".
  // "Нет" is the default answer, and what a dialog that cannot ask keeps.
  virtual bool AskYesNo(const char* text) {
    (void)text;
    return false;
  }
};

// The one dialog, or null while none exists.
extern MainDialogSink* g_pMainDialog;

inline constexpr int LOG_BUFFER_SIZE = 2048;

// printf-style; the text is cut at LOG_BUFFER_SIZE - 1 bytes, and one the
// formatter fails on is replaced by a fixed error line.
void LogMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Asks the registered dialog (AskYesNo) and waits for the answer, as a log
// line waits to be shown; false ("Нет") while no dialog is registered.
// printf-style, cut like a log line.
bool AskUser(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void PostProgressReset(std::int32_t value);
void PostProgressStep();

// The run's time, posted by the update's time estimate: the milliseconds since
// the run began, and the milliseconds it expects are left, or one of these.
inline constexpr std::int32_t RUN_TIME_UNKNOWN = -1;  // no estimate yet: show the elapsed time alone
inline constexpr std::int32_t RUN_TIME_ENDED = -2;    // the run is over, after elapsedMs: the last post of a run
// Posted at the run's start (elapsed 0, unknown), after every sector written
// and read back, at the start of the read-back, and at the end. Between posts
// both figures move with the clock: elapsed up, left down.
void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs);
