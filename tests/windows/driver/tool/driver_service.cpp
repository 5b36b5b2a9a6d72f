/*
 * Manages services through the Windows service manager, and their Parameters key through the
 * registry. Work on a service takes one path: open the manager, open or create the service, act on
 * it, and turn a failure into a message and an exit code with Failed. ServiceHandle closes the
 * handles on each way out. Starting and stopping also poll the state, because the request can
 * return before the service has reached it.
 */
#include "tool/driver_service.h"

#include <windows.h>

#include <cstdio>

namespace tool {

namespace {

constexpr DWORD STATE_WAIT_MS = 10000;

// Closes a manager or service handle at the end of its scope. Null stands for a failed open and is
// not closed; copying is off so that a handle is closed only once.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Reads the thread's last error, so it has to run before any other call can replace it. Registry
// functions return their error instead of setting it, which is why those callers pass it to
// SetLastError first. An error of 0 becomes 1, as 0 would read as success.
int Failed(const char* what, const std::string& name) {
  const DWORD error = GetLastError();
  std::fprintf(stderr, "driver_tool: %s %s failed with %lu\n", what, name.c_str(), error);
  return static_cast<int>(error != 0 ? error : 1);
}

std::string ParametersKey(const std::string& serviceName) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + serviceName + "\\Parameters";
}

// Installing over an existing service updates its type, binary and display name instead of
// failing, so the command can be repeated. Demand start means that the service does not run until
// something starts it.
int Install(const std::string& name, const std::string& binary, DWORD type) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Failed("OpenSCManager for", name);
  ServiceHandle existing(OpenServiceA(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (existing) {
    // A null argument leaves that setting of the service as it is.
    if (!ChangeServiceConfigA(existing.get(), type, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              name.c_str())) {
      return Failed("ChangeServiceConfig", name);
    }
    return 0;
  }
  ServiceHandle created(CreateServiceA(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       type, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!created) return Failed("CreateService", name);
  return 0;
}

bool QueryState(SC_HANDLE service, DWORD& state) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return false;
  state = status.dwCurrentState;
  return true;
}

// Polls about every 10 ms until the state is reached, the time is up or a query fails. After a
// failed query, state holds 0 or an earlier state that was not the wanted one, so the result is
// false.
bool WaitForState(SC_HANDLE service, DWORD wanted) {
  const DWORD start = GetTickCount();
  DWORD state = 0;
  while (QueryState(service, state) && state != wanted) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 0x20, or 32 ms.
    if (GetTickCount() - start > STATE_WAIT_MS) return false;
    Sleep(10);
  }
  return state == wanted;
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "stopped";
    case SERVICE_START_PENDING: return "start-pending";
    case SERVICE_STOP_PENDING: return "stop-pending";
    case SERVICE_RUNNING: return "running";
    case SERVICE_CONTINUE_PENDING: return "continue-pending";
    case SERVICE_PAUSE_PENDING: return "pause-pending";
    case SERVICE_PAUSED: return "paused";
    default: return "unknown";
  }
}

}  // namespace

int InstallKernelDriver(const std::string& serviceName, const std::string& sysPath) {
  return Install(serviceName, sysPath, SERVICE_KERNEL_DRIVER);
}

// exePath may be a whole command line: driver_tool passes the program and its arguments, each in
// quotes, so that a path with spaces stays in one piece.
int InstallOwnProcessService(const std::string& serviceName, const std::string& exePath) {
  return Install(serviceName, exePath, SERVICE_WIN32_OWN_PROCESS);
}

int SetParameters(const std::string& serviceName, const std::vector<ParameterValue>& values) {
  HKEY key = nullptr;
  const std::string path = ParametersKey(serviceName);
  // Opens the key, or creates it if it is missing. KEY_WOW64_64KEY selects the 64-bit registry
  // view whatever the tool's own bitness, and ClearParameters has to use the same view to reach
  // the same key.
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return Failed("RegCreateKeyEx", path);
  }
  int exitCode = 0;
  // A value that cannot be set is reported and the rest are still written; the exit code is that
  // of the last failure.
  for (const ParameterValue& value : values) {
    if (value.isNumber) {
      result = RegSetValueExA(key, value.name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value.number), sizeof value.number);
    } else {
      // The size of a REG_SZ includes the terminating zero, so "abc" is stored as 4 bytes.
      result = RegSetValueExA(key, value.name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.text.c_str()),
                              static_cast<DWORD>(value.text.size() + 1));
    }
    if (result != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(result));
      exitCode = Failed("RegSetValueEx", value.name);
    }
  }
  RegCloseKey(key);
  return exitCode;
}

// A key that does not exist counts as cleared. The configure command calls this before
// SetParameters, so that values from an earlier scenario do not stay behind.
int ClearParameters(const std::string& serviceName) {
  const std::string path = ParametersKey(serviceName);
  const LONG result = RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
    SetLastError(static_cast<DWORD>(result));
    return Failed("RegDeleteKeyEx", path);
  }
  return 0;
}

int StartNamed(const std::string& serviceName) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Failed("OpenSCManager for", serviceName);
  ServiceHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return Failed("OpenService", serviceName);
  // Right after a driver failed to start, its host is still going away and a
  // new start fails with 6 for a moment.
  for (int attempt = 0;; ++attempt) {
    // A service that is already running counts as started.
    if (StartServiceA(service.get(), 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) break;
    // Only the invalid-handle error is tried again. Attempts 0 to 9 each sleep 100 ms and attempt
    // 10 gives up, so the retries last about a second.
    if (GetLastError() != ERROR_INVALID_HANDLE || attempt == 10) return Failed("StartService", serviceName);
    Sleep(100);
  }
  if (!WaitForState(service.get(), SERVICE_RUNNING)) return Failed("waiting for the start of", serviceName);
  return 0;
}

int StopNamed(const std::string& serviceName) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Failed("OpenSCManager for", serviceName);
  ServiceHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  if (!service) return Failed("OpenService", serviceName);
  SERVICE_STATUS status{};
  DWORD state = 0;
  // A service that is not active is already where the caller wants it, so that error goes on to
  // the wait below.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    // A service whose host has gone away fails the control but reads stopped.
    if (!QueryState(service.get(), state) || state != SERVICE_STOPPED) {
      return Failed("ControlService(STOP)", serviceName);
    }
  }
  if (!WaitForState(service.get(), SERVICE_STOPPED)) return Failed("waiting for the stop of", serviceName);
  return 0;
}

int RemoveNamed(const std::string& serviceName) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Failed("OpenSCManager for", serviceName);
  ServiceHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
  // Removing a service that does not exist is a success, so clean-up can be repeated.
  if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : Failed("OpenService", serviceName);
  SERVICE_STATUS status{};
  // The results of the stop and the wait are ignored, since the service may be stopped already.
  // DeleteService only marks it for deletion: the entry goes once the service has stopped and its
  // last open handle is closed.
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  WaitForState(service.get(), SERVICE_STOPPED);
  if (!DeleteService(service.get())) return Failed("DeleteService", serviceName);
  return 0;
}

int PrintState(const std::string& serviceName) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Failed("OpenSCManager for", serviceName);
  ServiceHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    std::printf("missing\n");
    return 0;
  }
  DWORD state = 0;
  if (!QueryState(service.get(), state)) return Failed("QueryServiceStatus", serviceName);
  std::printf("%s\n", StateName(state));
  return 0;
}

}  // namespace tool
