// The main dialog: the instructions, the picture, the progress bar, the log
// pane and the Update and Exit buttons. The Update button starts the one
// worker of a program run; while it runs the dialog does not end.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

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

  // WM_UPDATE_PROGRESS: drives the progress bar; answers 1.
  virtual LRESULT OnProgress(WPARAM kind, LPARAM value);

 private:
  static DWORD WINAPI UpdateThreadMain(LPVOID dialog);
  void OnUpdateClicked();
  void OnRunFinished();
  bool WorkerRuns() const;

  HANDLE m_hWorkerThread = INVALID_HANDLE_VALUE;
  // The running worker's id, or none: written by the UI thread when the worker
  // starts and by the worker at its end, read by the UI thread.
  std::atomic<std::uint32_t> m_workerThreadId;
  RichEdit m_logPane;
  Button m_exitButton;
  RichEdit m_introPane;
  Button m_updateButton;
  ProgressBar m_progressBar;
  HICON m_hIcon = nullptr;
  HBRUSH m_panelBrush = nullptr;
};
