// Checks of the dialog beyond a plain run, driven from the second process:
// a user who selects in the log as fast as the system lets them while lines
// come in; the worker's question; a second copy of the program at the Update
// click; the names a screen reader reads; the high-contrast colours.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

// Selects all, selects ranges, drags and moves the caret in the log pane,
// without a pause, from a thread of its own, until stopped.
class SelectionStorm {
 public:
  explicit SelectionStorm(HWND dialog);
  ~SelectionStorm();
  SelectionStorm(const SelectionStorm&) = delete;
  SelectionStorm& operator=(const SelectionStorm&) = delete;

  void Stop();
  long Rounds() const { return rounds_; }

 private:
  void Run();

  HWND dialog_;
  HWND log_;
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

// After the run: the pane holds exactly the lines the worker sent, as the
// simulator build recorded them (LUMO_SIM_LOG_RECORD, a Windows path), and
// every character but the first marker's has the log's format.
void CheckLogIsTheLinesSent(HWND log, const std::wstring& recordPath, LONG expectedHeight);

// The worker's question, while its box is open: the box, its buttons and
// default; then the requests to end the dialog (close, ok, cancel, quit: the
// run's rules hold); then the answer ("yes" or "no") is pressed.
struct QuestionChecks {
  std::wstring text;     // the question's start, as the box shows it
  std::wstring answer;   // yes or no
  bool requests = false; // post the requests while it is open
};
void AnswerTheQuestion(HWND dialog, const QuestionChecks& checks, DWORD timeoutMs);

// The click on Update while another copy updates: a box of this copy says
// so, no confirmation; after its OK the other copy is in front; this copy's
// log is untouched and Update may be pressed again.
void CheckOtherCopyAtTheClick(HWND dialog, const std::wstring& title);

// The progress bar and the log pane, as a screen reader names them.
void CheckAccessibleNames(HWND dialog);

// Under a high-contrast theme: the panes in the system's window colour, the
// log's text in its window text colour and its first marker bold.
void CheckHighContrast(HWND dialog);
