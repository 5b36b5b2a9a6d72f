// Helpers for tests that run against Wine's real host: the stand-in service
// (stand_in_service.exe beside the test), the connection manager's driver file,
// and a seam wrapper that counts the handles and blocks the program holds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "ui/notification_sinks.h"

inline constexpr char kServiceName[] = "Lumo Access Service (Modems)";

// A file beside this test executable.
std::string BesideTest(const char* fileName);

// Runs "stand_in_service.exe <arguments>" and returns its exit code (-1 when it did not run).
int RunStandInService(const std::string& arguments);

// The stand-in installed under a name, recording to its own event file; the
// destructor stops and deletes it and removes the file, so reruns start clean.
class InstalledStandInService {
 public:
  explicit InstalledStandInService(const char* name);
  ~InstalledStandInService();
  InstalledStandInService(const InstalledStandInService&) = delete;
  InstalledStandInService& operator=(const InstalledStandInService&) = delete;

  bool installed() const { return installed_; }
  // Starts the service and waits until it runs.
  bool Start();
  // The service's state, polled until it equals state or about five seconds pass.
  DWORD WaitForState(DWORD state);
  // The recorded events, one "start" or "stop" a line.
  std::vector<std::string> Events() const;

 private:
  std::string name_;
  std::string eventFile_;
  bool installed_ = false;
};

// The connection manager's driver file put where the native system's drivers
// are (a 32-bit test on 64-bit Windows reaches them through Sysnative); removed
// again by the destructor unless it was there before.
class DriverFileInPlace {
 public:
  DriverFileInPlace();
  ~DriverFileInPlace();
  DriverFileInPlace(const DriverFileInPlace&) = delete;
  DriverFileInPlace& operator=(const DriverFileInPlace&) = delete;

  static std::string NativeDriversPath();
  static bool Exists();
  bool placed() const { return placed_; }

 private:
  bool placed_ = false;
  bool existedBefore_ = false;
};

// Forwards to the Win32 side and counts what is open; installed while alive.
class CountingPlatform {
 public:
  CountingPlatform();
  ~CountingPlatform();
  CountingPlatform(const CountingPlatform&) = delete;
  CountingPlatform& operator=(const CountingPlatform&) = delete;

  static int openServiceHandles;
  static int liveBlocks;
  static std::vector<std::string> filesTested;  // "<path> -> yes|no"
};

class RecordingDialog : public MainDialogSink {
 public:
  RecordingDialog() { g_pMainDialog = this; }
  ~RecordingDialog() override { g_pMainDialog = nullptr; }
  RecordingDialog(const RecordingDialog&) = delete;
  RecordingDialog& operator=(const RecordingDialog&) = delete;
  void AppendLogText(const char* text) override { lines.emplace_back(text); }
  void PostProgress(int, std::int32_t) override {}
  // Answers every question with answer ("Нет" unless set).
  bool AskYesNo(const char* text) override {
    questions.emplace_back(text);
    return answer;
  }
  std::vector<std::string> lines;
  std::vector<std::string> questions;
  bool answer = false;
};
