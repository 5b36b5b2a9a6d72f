// A stand-in for the connection manager's Windows service: it does nothing but
// run, stop when told, and append each start and stop to an event file, so a
// test can see what the updater asked of it.
//
//   stand_in_service install   "<service name>" "<event file>"
//   stand_in_service uninstall "<service name>"
//   stand_in_service run       "<service name>" "<event file>"   (the service manager's command)
//
// install creates an own-process, demand-start service whose command is this
// program with "run", the name and the event file; it fails (exit 1) when the
// service exists already. uninstall stops the service if it runs, waits up to
// five seconds for it to stop, and deletes it; a missing service is not an error.
// The event file gets one line per event, "start" or "stop", appended and
// closed at once, written before the service reports the new state, so a test
// that has seen SERVICE_RUNNING or SERVICE_STOPPED can read the line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

char g_name[260];
char g_eventFile[MAX_PATH];
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stopped = nullptr;

void Record(const char* event) {
  std::FILE* file = std::fopen(g_eventFile, "ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", event);
  std::fclose(file);
}

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 2000;
  SetServiceStatus(g_status, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Record("stop");
      Report(SERVICE_STOP_PENDING);
      SetEvent(g_stopped);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, char**) {
  g_status = RegisterServiceCtrlHandlerExA(g_name, Control, nullptr);
  if (g_status == nullptr) return;
  g_stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Record("start");
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopped, INFINITE);
  CloseHandle(g_stopped);
  Report(SERVICE_STOPPED);
}

bool Copy(char* field, std::size_t size, const char* text) {
  if (std::strlen(text) >= size) return false;
  std::strcpy(field, text);
  return true;
}

int Run(const char* name, const char* eventFile) {
  if (!Copy(g_name, sizeof g_name, name) || !Copy(g_eventFile, sizeof g_eventFile, eventFile)) return 1;
  SERVICE_TABLE_ENTRYA table[] = {{g_name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) != FALSE ? 0 : 1;
}

int Install(const char* name, const char* eventFile) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  if (length == 0 || length >= sizeof self) return 1;
  const std::string command = std::string("\"") + self + "\" run \"" + name + "\" \"" + eventFile + "\"";
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 1;
  SC_HANDLE service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) std::fprintf(stderr, "CreateServiceA failed: %lu\n", GetLastError());
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr ? 0 : 1;
}

int Uninstall(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 1;
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
  }
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE) {
    for (int i = 0; i < 500 && QueryServiceStatus(service, &status) != FALSE &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i)
      Sleep(10);
  }
  const BOOL deleted = DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return deleted != FALSE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "install") == 0) return Install(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "uninstall") == 0) return Uninstall(argv[2]);
  std::fprintf(stderr, "usage: stand_in_service install NAME EVENTFILE | uninstall NAME | run NAME EVENTFILE\n");
  return 2;
}
