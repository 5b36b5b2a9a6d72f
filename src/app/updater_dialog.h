// The main dialog: the instructions, the picture, the progress bar, the log
// pane and the Update and Exit buttons. The Update button starts the one
// worker of a program run, once this copy holds the computer's update lock
// (another copy updating is told in a box, and brought to the front). From
// the click until the worker has said it is done, nothing ends the dialog: a
// close, an OK or cancel command or a WM_QUIT that comes while the
// confirmation box is open is held and handled once the box has closed, in
// the state the answer left; during the run, and while a question of the
// worker's is open, a close is refused with a box, and the others are
// dropped.
//
// The worker reaches the dialog by sent messages only: each log line whole,
// each question, and its last word; its progress and time are posted. So all
// that touches the panes runs on the dialog's thread, between the user's
// input, never interleaved with it.
//
// While the run goes on, the caption shows the time since it began (the
// dialog's own clock) and the time the estimate expects is left, and the
// taskbar button the progress; when it ends, the caption is the title again,
// the button shows the error state or nothing, and flashes if the user is in
// another window, and the focus goes to Exit. The log pane's context menu and
// Ctrl+C and Ctrl+A copy, select and save the log, at any time: they only
// read it. Under a high-contrast theme the panes and the dialog take the
// system's colours, and the log's error marker is bold.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/notification_sinks.h"
#include "app/framework/controls.h"
#include "app/framework/dialog_base.h"
#include "app/dialog_scale.h"
#include "app/session_guard.h"
#include "app/taskbar_button.h"
#include "app/update_lock.h"

class UpdaterDialog : public DialogBase, public MainDialogSink {
 public:
  // The button through the shell.
  UpdaterDialog();
  // The button and the session guard given, which outlive the dialog.
  explicit UpdaterDialog(TaskbarButton& taskbar, SessionGuard& session = SystemSessionGuard::Instance());
  ~UpdaterDialog() override;

  // The worker's log lines, sent to the dialog's thread; returns when shown.
  void AppendLogText(const char* text) override;
  void PostProgress(int kind, std::int32_t value) override;
  void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) override;
  // The worker's question, sent to the dialog's thread, which asks it in a
  // warning box ("Нет" the default); returns the answer.
  bool AskYesNo(const char* text) override;

 protected:
  void DoDataExchange() override;
  BOOL PreTranslateMessage(MSG& message) override;
  BOOL OnInitDialog() override;

  bool OnPaint() override;
  HICON OnQueryDragIcon() override;
  void OnClose() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind) override;
  bool OnQueryEndSession() override;
  bool OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnTimer(UINT_PTR id) override;
  void OnActivate(bool active) override;
  void OnColoursChanged() override;
  bool OnContextMenu(HWND window, POINT at) override;
  bool MayEnd() const override;
  void OnQuitRefused(int exitCode) override;

  // WM_UPDATE_PROGRESS: drives the progress bar; answers 1.
  virtual LRESULT OnProgress(WPARAM kind, LPARAM value);
  // The system's high-contrast mode is on (asked at start and whenever the
  // system's colours change).
  virtual bool HighContrastOn() const;

 private:
  enum class RunState {
    Idle,        // no update yet: Update and Exit enabled
    Confirming,  // the confirmation box is open
    Running,     // the worker runs
    Finished,    // the worker has said it is done: Exit enabled again
  };

  // The estimate's last post of the time left, and when it came.
  struct TimeLeftPost {
    std::int32_t leftMs;
    ULONGLONG receivedAt;
  };

  explicit UpdaterDialog(std::unique_ptr<TaskbarButton> own);

  static DWORD WINAPI UpdateThreadMain(LPVOID dialog);
  void OnUpdateClicked();
  // True when the lock is this copy's; otherwise the user has been told why.
  bool TakeUpdateLock();
  bool StartWorker();
  void ShowRunStart();
  void UndoRunStart();
  void OnRunFinished();
  void OnAppendLog(const char* text);
  bool OnAskYesNo(const char* text);
  void OnRunTime(std::int32_t leftMs);
  void ShowRunTime();
  void ShowRunEndOnTaskbar();
  // The worker may still use the dialog: the run, or a question open.
  bool RunGoesOn() const;
  // Moves the focus now, or once the dialog is active again.
  void FocusWhenActive(HWND control);
  void ApplyColours();
  void FormatIntro();
  void FormatLog();
  // The log pane's keys: true when the key was the pane's menu, copy,
  // select-all or Tab, and is done.
  bool OnLogPaneKey(const MSG& message);
  void ShowLogMenu(POINT at);
  POINT LogMenuPlace() const;
  void CopyLogRange(CHARRANGE range) const;
  // A request to end the dialog that came while the confirmation box was open.
  void Hold(UINT message, WPARAM wParam, LPARAM lParam);
  void ReleaseHeldRequests();

  HANDLE m_hWorkerThread = INVALID_HANDLE_VALUE;
  // The running worker's id, or none. The UI thread alone writes and reads
  // it, and the run state: the worker touches neither.
  DWORD m_workerThreadId;
  RunState m_runState = RunState::Idle;
  int m_questionsOpen = 0;
  std::vector<MSG> m_heldRequests;
  RichEdit m_logPane;
  Button m_exitButton;
  RichEdit m_introPane;
  Button m_updateButton;
  ProgressBar m_progressBar;
  HICON m_hIcon = nullptr;
  HBRUSH m_panelBrush = nullptr;
  DialogScale m_scale{1, 1};
  bool m_highContrast = false;

  std::unique_ptr<TaskbarButton> m_ownTaskbar;
  TaskbarButton& m_taskbar;
  SessionGuard& m_session;
  UpdateLock m_updateLock;
  UINT m_taskbarButtonCreated = 0;
  // The template's title, which the caption returns to when the run ends.
  std::wstring m_title;
  std::wstring m_caption;
  ULONGLONG m_runStartedAt = 0;
  TimeLeftPost m_timeLeft{RUN_TIME_UNKNOWN, 0};
  HWND m_focusOnActivate = nullptr;
  // The first error marker is in the log: the run ends in an error.
  bool m_logShowsError = false;
};
