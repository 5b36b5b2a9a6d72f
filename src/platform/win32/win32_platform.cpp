#include "platform/win32/win32_platform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/win32/own_files.h"

namespace {

// The casts below turn handles into integers and back, which loses nothing only if both have the
// same size.
static_assert(sizeof(DeviceHandle) == sizeof(HANDLE));
static_assert(sizeof(ServiceHandle) == sizeof(SC_HANDLE));

// Must match the number under which the image is linked into the executable as a BIN resource.
constexpr int IMAGE_RESOURCE_ID = 140;

HANDLE ToHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }
SC_HANDLE ToService(ServiceHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ServiceHandle FromService(SC_HANDLE handle) { return reinterpret_cast<ServiceHandle>(handle); }

DeviceHandle Win32OpenDevice(const char* path) {
  // Share mode 0 asks for exclusive access. No overlapped flag is given, so control requests on
  // this handle block until they are done. A failure returns INVALID_HANDLE_VALUE, which passes
  // through the cast unchanged for callers to compare.
  HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  return reinterpret_cast<DeviceHandle>(device);
}

bool Win32DeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength) {
  // Windows requires this variable when no OVERLAPPED is given. The count is dropped, so callers
  // learn only whether the request succeeded.
  DWORD returned = 0;
  return DeviceIoControl(ToHandle(device), code, const_cast<void*>(in), inLength, out, outLength,
                         &returned, nullptr) != FALSE;
}

void Win32CloseDevice(DeviceHandle device) { CloseHandle(ToHandle(device)); }

std::uint32_t Win32LastError() { return GetLastError(); }

void Win32Sleep(std::uint32_t milliseconds) { Sleep(milliseconds); }

// The tick count moves in steps of 10 to 16 ms, coarser than the few
// milliseconds of requests between two pauses; the performance counter is
// exact to a microsecond. Its frequency is fixed at boot.
std::uint64_t Win32MonotonicMicroseconds() {
  // Read once, on first use; C++ makes this initialization safe between threads.
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  // With a frequency of 10,000,000 and 25,000,003 ticks, the whole seconds give 2 * 1,000,000 and
  // the remainder 5,000,003 gives 500,000, together 2,500,000 microseconds. The remainder is below
  // the frequency, so its product stays small.
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  // In two parts, so that ticks times a million cannot overflow.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

bool Win32FindImage(const unsigned char** data, std::uint32_t* length) {
  // A null module means the running executable. The bytes belong to the loaded module: they stay
  // valid while it is loaded, and the caller must not free or change them.
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(IMAGE_RESOURCE_ID), "BIN");
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(nullptr, resource);
  if (loaded == nullptr) return false;
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr) return false;
  *data = static_cast<const unsigned char*>(bytes);
  *length = SizeofResource(nullptr, resource);
  return true;
}

std::uint32_t Win32WindowsDirectory(char* buffer, std::uint32_t capacity) {
  // Windows returns the length without the zero on success, the size needed with the zero if the
  // buffer is too small, and 0 on failure. GetSystemDirectoryA follows the same rule.
  return GetWindowsDirectoryA(buffer, capacity);
}

std::uint32_t Win32SystemDirectory(char* buffer, std::uint32_t capacity) {
  return GetSystemDirectoryA(buffer, capacity);
}

bool Win32FileReadable(const char* path) {
  // Opening the file tests more than its existence: one that is there but may not be read counts
  // as not readable.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Must be paired with Win32Release, which frees from the same C heap and accepts null.
void* Win32Allocate(std::size_t size) { return std::malloc(size); }

void Win32Release(void* block) { std::free(block); }

ServiceHandle Win32OpenServiceManager() {
  // Full access normally needs administrator rights; without them the call fails and the null
  // handle becomes 0.
  return FromService(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

ServiceHandle Win32OpenService(ServiceHandle manager, const char* name) {
  return FromService(OpenServiceA(ToService(manager), name, SERVICE_ALL_ACCESS));
}

bool Win32StopService(ServiceHandle service) {
  SERVICE_STATUS status{};
  // Success means that the service accepted the request. It may still be stopping when this
  // returns.
  return ControlService(ToService(service), SERVICE_CONTROL_STOP, &status) != FALSE;
}

bool Win32StartService(ServiceHandle service) {
  // Likewise returns before the service is necessarily up and running.
  return StartServiceA(ToService(service), 0, nullptr) != FALSE;
}

void Win32CloseServiceHandle(ServiceHandle handle) { CloseServiceHandle(ToService(handle)); }

bool Win32LocalTime(CalendarTime* time) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  *time = {now.wYear,
           static_cast<std::uint8_t>(now.wMonth),
           static_cast<std::uint8_t>(now.wDay),
           static_cast<std::uint8_t>(now.wHour),
           static_cast<std::uint8_t>(now.wMinute),
           static_cast<std::uint8_t>(now.wSecond)};
  return true;
}

bool Win32PowerStatus(PowerStatus* status) {
  SYSTEM_POWER_STATUS power{};
  // On failure the caller's status stays unwritten. Windows uses 255 for an unknown value in both
  // fields, and it is passed on as it is.
  if (GetSystemPowerStatus(&power) == FALSE) return false;
  *status = {power.ACLineStatus, power.BatteryLifePercent};
  return true;
}

const PlatformApi kWin32Platform = {
    .openDevice = Win32OpenDevice,
    .deviceIoControl = Win32DeviceIoControl,
    .closeDevice = Win32CloseDevice,
    .lastError = Win32LastError,
    .sleep = Win32Sleep,
    .monotonicMicroseconds = Win32MonotonicMicroseconds,
    .findImage = Win32FindImage,
    .windowsDirectory = Win32WindowsDirectory,
    .systemDirectory = Win32SystemDirectory,
    .fileReadable = Win32FileReadable,
    .allocate = Win32Allocate,
    .release = Win32Release,
    .openServiceManager = Win32OpenServiceManager,
    .openService = Win32OpenService,
    .stopService = Win32StopService,
    .startService = Win32StartService,
    .closeServiceHandle = Win32CloseServiceHandle,
    .programDataFolder = Win32ProgramDataFolder,
    .createPrivateFolder = Win32CreatePrivateFolder,
    .checkPrivateFolder = Win32CheckPrivateFolder,
    .writeFileDurably = Win32WriteFileDurably,
    .readFile = Win32ReadFile,
    .removeFile = Win32RemoveFile,
    .removeFolder = Win32RemoveFolder,
    .listFiles = Win32ListFiles,
    .localTime = Win32LocalTime,
    .powerStatus = Win32PowerStatus,
};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep its address.
const PlatformApi& Win32PlatformApi() { return kWin32Platform; }
