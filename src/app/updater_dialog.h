// The main dialog: the instructions, the picture, the progress bar, the log
// pane and the Update and Exit buttons. The Update button starts the one
// worker of a program run. From the click until the worker has said it is
// done, nothing ends the dialog: a close, an OK or cancel command or a
// WM_QUIT that comes while the confirmation box is open is held and handled
// once the box has closed, in the state the answer left; during the run a
// close is refused with a box, and the others are dropped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "ui/notification_sinks.h"
#include "app/framework/controls.h"
#include "app/framework/dialog_base.h"

class UpdaterDialog : public DialogBase, public MainDialogSink {
 public:
  UpdaterDialog();
  ~UpdaterDialog() override;

  // The worker's log lines, sent to the log pane; returns when shown.
  void AppendLogText(const char* text) override;
  void PostProgress(int kind, std::int32_t value) override;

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
  bool MayEnd() const override;
  void OnQuitRefused(int exitCode) override;

  // WM_UPDATE_PROGRESS: drives the progress bar; answers 1.
  virtual LRESULT OnProgress(WPARAM kind, LPARAM value);

 private:
  enum class RunState {
    Idle,        // no update yet: Update and Exit enabled
    Confirming,  // the confirmation box is open
    Running,     // the worker runs
    Finished,    // the worker has said it is done: Exit enabled again
  };

  static DWORD WINAPI UpdateThreadMain(LPVOID dialog);
  void OnUpdateClicked();
  void StartWorker();
  void OnRunFinished();
  // A request to end the dialog that came while the confirmation box was open.
  void Hold(UINT message, WPARAM wParam, LPARAM lParam);
  void ReleaseHeldRequests();

  HANDLE m_hWorkerThread = INVALID_HANDLE_VALUE;
  // The running worker's id, or none. The UI thread alone writes and reads
  // it, and the run state: the worker touches neither.
  DWORD m_workerThreadId;
  RunState m_runState = RunState::Idle;
  std::vector<MSG> m_heldRequests;
  RichEdit m_logPane;
  Button m_exitButton;
  RichEdit m_introPane;
  Button m_updateButton;
  ProgressBar m_progressBar;
  HICON m_hIcon = nullptr;
  HBRUSH m_panelBrush = nullptr;
};
