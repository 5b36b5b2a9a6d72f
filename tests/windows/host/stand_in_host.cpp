/*
 * Puts a real service and a driver file on the system for a test and takes them away again, and
 * wraps the Win32 function table to count what the program opens. The service is installed and
 * removed by running a helper program, while starting it and polling its state go straight to the
 * service manager. What the service did is read back from the event file it appends to. The
 * counters are static, because the table holds plain functions, and they start from zero when a
 * wrapper is constructed.
 */
#include "stand_in_host.h"

#include <cstdio>

#include "platform/win32/win32_platform.h"

std::string BesideTest(const char* fileName) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  return path.substr(0, path.find_last_of('\\') + 1) + fileName;
}

int RunStandInService(const std::string& arguments) {
  // The program path is quoted because no separate application name is passed: the system takes
  // the program from the command line, where a space would otherwise split it.
  std::string command = "\"" + BesideTest("stand_in_service.exe") + "\" " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == FALSE)
    return -1;
  // After 30 seconds the wait gives up without ending the process; the exit code then reads 259,
  // still active, which callers comparing with 0 take as a failure.
  WaitForSingleObject(process.hProcess, 30000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

InstalledStandInService::InstalledStandInService(const char* name)
    : name_(name), eventFile_(BesideTest("stand_in_service.events")) {
  RunStandInService("uninstall \"" + name_ + "\"");  // a run that died earlier may have left it
  DeleteFileA(eventFile_.c_str());
  // Install fails for a name that exists, and the service appends to its event file, so both
  // leftovers must be gone before this point.
  installed_ = RunStandInService("install \"" + name_ + "\" \"" + eventFile_ + "\"") == 0;
}

InstalledStandInService::~InstalledStandInService() {
  // Uninstall comes before the deletion because stopping the service appends a "stop" line, which
  // would create the file anew.
  RunStandInService("uninstall \"" + name_ + "\"");
  DeleteFileA(eventFile_.c_str());
}

bool InstalledStandInService::Start() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name_.c_str(), SERVICE_ALL_ACCESS) : nullptr;
  // A successful call means only that the start was accepted, hence the wait below. A service
  // already running makes the call fail, and Start returns false without waiting.
  const bool started = service != nullptr && StartServiceA(service, 0, nullptr) != FALSE;
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return started && WaitForState(SERVICE_RUNNING) == SERVICE_RUNNING;
}

DWORD InstalledStandInService::WaitForState(DWORD state) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name_.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  // 500 rounds of 10 ms make the five seconds. The last state read is returned even when it is not
  // the one asked for, and 0, which is no service state, when the service could not be opened or
  // the first query failed.
  for (int i = 0; i < 500 && service != nullptr; ++i) {
    if (QueryServiceStatus(service, &status) == FALSE || status.dwCurrentState == state) break;
    Sleep(10);
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return status.dwCurrentState;
}

std::vector<std::string> InstalledStandInService::Events() const {
  std::vector<std::string> events;
  std::FILE* file = std::fopen(eventFile_.c_str(), "rb");
  if (file == nullptr) return events;
  char line[64];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The file is read in binary mode, so line ends arrive unconverted and are stripped here, a
    // carriage return included.
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    events.push_back(text);
  }
  std::fclose(file);
  return events;
}

std::string DriverFileInPlace::NativeDriversPath() {
  char directory[MAX_PATH];
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  // Windows redirects a 32-bit process from System32 to its 32-bit counterpart; Sysnative is the
  // alias that reaches the native folder, and only such a process can see it.
  if (wow64 != FALSE) {
    GetWindowsDirectoryA(directory, sizeof directory);
    return std::string(directory) + "\\Sysnative\\drivers\\macxvi200.bin";
  }
  GetSystemDirectoryA(directory, sizeof directory);
  return std::string(directory) + "\\drivers\\macxvi200.bin";
}

bool DriverFileInPlace::Exists() {
  return GetFileAttributesA(NativeDriversPath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the file exists is recorded before anything is written, since the destructor deletes the
// file only when it was absent here. A file already present is left as it is and counts as placed.
DriverFileInPlace::DriverFileInPlace() : existedBefore_(Exists()) {
  if (existedBefore_) {
    placed_ = true;
    return;
  }
  std::FILE* file = std::fopen(NativeDriversPath().c_str(), "wb");
  if (file == nullptr) return;
  placed_ = std::fputs("stand-in driver data file\n", file) >= 0;
  // Buffered text may fail to reach the disk until the close, so its result counts too. The close
  // stands first in the condition so that it also happens after a failed write.
  placed_ = std::fclose(file) == 0 && placed_;
}

DriverFileInPlace::~DriverFileInPlace() {
  if (!existedBefore_) DeleteFileA(NativeDriversPath().c_str());
}

int CountingPlatform::openServiceHandles = 0;
int CountingPlatform::liveBlocks = 0;
std::vector<std::string> CountingPlatform::filesTested;

namespace {

// Taken from the Win32 side directly; going through Platform() would lead back into these wrappers
// while they are installed.
const PlatformApi& Inner() { return Win32PlatformApi(); }

bool CountedFileReadable(const char* path) {
  const bool readable = Inner().fileReadable(path);
  CountingPlatform::filesTested.push_back(std::string(path) + (readable ? " -> yes" : " -> no"));
  return readable;
}

void* CountedAllocate(std::size_t size) {
  void* block = Inner().allocate(size);
  if (block != nullptr) ++CountingPlatform::liveBlocks;
  return block;
}

void CountedRelease(void* block) {
  // Null is skipped here as a failed allocation is above, so the count returns to 0 when the
  // blocks handed out have been released.
  if (block != nullptr) --CountingPlatform::liveBlocks;
  Inner().release(block);
}

ServiceHandle CountedOpenServiceManager() {
  const ServiceHandle handle = Inner().openServiceManager();
  if (handle != 0) ++CountingPlatform::openServiceHandles;
  return handle;
}

ServiceHandle CountedOpenService(ServiceHandle manager, const char* name) {
  const ServiceHandle handle = Inner().openService(manager, name);
  if (handle != 0) ++CountingPlatform::openServiceHandles;
  return handle;
}

void CountedCloseServiceHandle(ServiceHandle handle) {
  // Manager and service handles share one count. It drops on every close, so a close without a
  // matching open shows as a negative number.
  --CountingPlatform::openServiceHandles;
  Inner().closeServiceHandle(handle);
}

PlatformApi Counted() {
  // Starts from a copy of the Win32 table, so entries not replaced below reach the system
  // unchanged.
  PlatformApi api = Inner();
  api.fileReadable = CountedFileReadable;
  api.allocate = CountedAllocate;
  api.release = CountedRelease;
  api.openServiceManager = CountedOpenServiceManager;
  api.openService = CountedOpenService;
  api.closeServiceHandle = CountedCloseServiceHandle;
  return api;
}

// Has static storage because PlatformInstall is given its address, which must stay valid while the
// wrapper is installed.
const PlatformApi kCounted = Counted();

}  // namespace

CountingPlatform::CountingPlatform() {
  openServiceHandles = 0;
  liveBlocks = 0;
  filesTested.clear();
  PlatformInstall(&kCounted);
}

CountingPlatform::~CountingPlatform() { PlatformInstall(nullptr); }
