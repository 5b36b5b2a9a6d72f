// The updater over a simulated modem: the program of the dialog's tests,
// never shipped. The dialog, the engine and the host side are the shipped
// program's; only the device behind the driver's path is simulated.
//
// Environment, read once at start:
//   LUMO_SIM_SCENARIO      the modem's scenario (default "success"; see sim/scenarios.h)
//   LUMO_SIM_TIME_DIVISOR  real time is the engine's pauses divided by this (default 10)
//   LUMO_SIM_REQUEST_US    every driver request also takes this many microseconds of
//                          real time, as a real driver's round trip does (about 160
//                          under Wine); default 0, the simulator's own work alone
//   LUMO_SIM_SOCKETS=fail  the socket library does not start
//   LUMO_SIM_TASKBAR_LOG   a file: every call to the taskbar button, one line
//                          each ("progress DONE/TOTAL", "error", "clear",
//                          "flash", "created"), before the shell's button
//                          gets it
//   LUMO_SIM_ANSWER=yes|no the worker's questions are answered so, and no box
//                          shows (without it the dialog asks in its box)
//   LUMO_SIM_ASK=1         the worker asks a question of the tests' own before
//                          it opens the device, and logs the answer (until the
//                          engine asks its own)
//   LUMO_SIM_LOG_RECORD    a file: the text of every log line the worker
//                          sends, in code page 1251, one after another, as sent
//   LUMO_SIM_LOADER=old    the library search is narrowed as on a Windows
//                          without SetDefaultDllDirectories
//   LUMO_SIM_HIGH_CONTRAST=1  the dialog takes the system's high-contrast mode
//                          for on (Wine neither sets nor reports it; its
//                          colours come from the prefix's colour scheme)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "modem/modem.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "app/system_library.h"
#include "app/updater_app.h"
#include "app/updater_dialog.h"

void SetRealTimeDivisor(unsigned divisor);
void SetRequestCost(unsigned microseconds);

namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The shell's button, its calls written down for the dialog's tests.
class RecordedTaskbarButton : public TaskbarButton {
 public:
  explicit RecordedTaskbarButton(std::FILE* record) : m_record(record) {}
  ~RecordedTaskbarButton() override { std::fclose(m_record); }
  RecordedTaskbarButton(const RecordedTaskbarButton&) = delete;
  RecordedTaskbarButton& operator=(const RecordedTaskbarButton&) = delete;

  UINT Attach(HWND window) override { return m_shell.Attach(window); }
  void OnButtonCreated() override {
    Write("created");
    m_shell.OnButtonCreated();
  }
  void ShowProgress(int done, int total) override {
    Write("progress " + std::to_string(done) + "/" + std::to_string(total));
    m_shell.ShowProgress(done, total);
  }
  void ShowError() override {
    Write("error");
    m_shell.ShowError();
  }
  void Clear() override {
    Write("clear");
    m_shell.Clear();
  }
  void FlashUntilActive() override {
    Write("flash");
    m_shell.FlashUntilActive();
  }

 private:
  void Write(const std::string& line) {
    std::fprintf(m_record, "%s\n", line.c_str());
    std::fflush(m_record);
  }

  std::FILE* m_record;
  ShellTaskbarButton m_shell;
};

// The shipped dialog, its questions answered by the environment when it says
// so, and its log lines written down as the worker sends them.
class SimUpdaterDialog : public UpdaterDialog {
 public:
  SimUpdaterDialog(TaskbarButton& taskbar, std::string answer, std::FILE* logRecord)
      : UpdaterDialog(taskbar),
        m_answer(std::move(answer)),
        m_logRecord(logRecord),
        m_highContrast(Environment("LUMO_SIM_HIGH_CONTRAST", "") == "1") {}
  ~SimUpdaterDialog() override {
    if (m_logRecord != nullptr) std::fclose(m_logRecord);
  }
  SimUpdaterDialog(const SimUpdaterDialog&) = delete;
  SimUpdaterDialog& operator=(const SimUpdaterDialog&) = delete;

  void AppendLogText(const char* text) override {
    if (m_logRecord != nullptr) {
      std::fputs(text, m_logRecord);
      std::fflush(m_logRecord);
    }
    UpdaterDialog::AppendLogText(text);
  }
  bool AskYesNo(const char* text) override {
    if (m_answer == "yes") return true;
    if (m_answer == "no") return false;
    return UpdaterDialog::AskYesNo(text);
  }

 protected:
  bool HighContrastOn() const override { return m_highContrast || UpdaterDialog::HighContrastOn(); }

 private:
  std::string m_answer;
  std::FILE* m_logRecord;
  bool m_highContrast;
};

class SimUpdaterApp : public UpdaterApp {
 protected:
  void RestrictLibrarySearch() override {
    if (Environment("LUMO_SIM_LOADER", "") == "old") {
      RestrictWithoutDefaultDirectories();
    } else {
      UpdaterApp::RestrictLibrarySearch();
    }
  }
  UpdaterDialog* MakeDialog(TaskbarButton& taskbar) override {
    const std::string record = Environment("LUMO_SIM_LOG_RECORD", "");
    std::FILE* logRecord = record.empty() ? nullptr : std::fopen(record.c_str(), "wb");
    return new (std::nothrow) SimUpdaterDialog(taskbar, Environment("LUMO_SIM_ANSWER", ""), logRecord);
  }
  bool StartSocketLibrary() override {
    if (Environment("LUMO_SIM_SOCKETS", "") == "fail") return false;
    return UpdaterApp::StartSocketLibrary();
  }
  std::unique_ptr<TaskbarButton> MakeTaskbarButton() override {
    const std::string path = Environment("LUMO_SIM_TASKBAR_LOG", "");
    std::FILE* record = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (record == nullptr) return UpdaterApp::MakeTaskbarButton();
    return std::unique_ptr<TaskbarButton>(new (std::nothrow) RecordedTaskbarButton(record));
  }
};

}  // namespace

SimUpdaterApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sim::Simulator world;
  const std::string scenario = Environment("LUMO_SIM_SCENARIO", "success");
  if (!sim::ApplyScenario(scenario, world)) {
    MessageBoxA(nullptr, ("Unknown LUMO_SIM_SCENARIO: " + scenario).c_str(), "LumoTarvelUpdateSim", MB_OK);
    return 2;
  }
  // Long runs: keep counting requests, do not keep them all.
  world.driver.SetRecording(false);
  SetRealTimeDivisor(static_cast<unsigned>(std::strtoul(Environment("LUMO_SIM_TIME_DIVISOR", "10").c_str(), nullptr, 10)));
  SetRequestCost(static_cast<unsigned>(std::strtoul(Environment("LUMO_SIM_REQUEST_US", "0").c_str(), nullptr, 10)));
  SimPlatformAttach(&world);
  const int code = theApp.Run();
  SimPlatformAttach(nullptr);
  return code;
}
