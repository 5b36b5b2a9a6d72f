// The seam of the test program: the device and its sleeps come from the
// simulator, everything on the host (the image resource, directories, files,
// memory, the service manager, the program's own files, the power status) from
// Win32, under Wine's real APIs.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_platform.h"
#include "ui/notification_sinks.h"

namespace {

enum class Side { Simulator, Win32 };
thread_local Side t_lastSide = Side::Win32;

const PlatformApi& Sim() { return SimPlatformApi(); }
const PlatformApi& Host() { return Win32PlatformApi(); }

template <Side side, typename Result>
Result Through(Result result) {
  t_lastSide = side;
  return result;
}

// Virtual time passes as the engine asks; real time passes a fraction of it,
// so that a run whose pauses add up to a minute lasts a few seconds on screen.
DWORD g_realTimeDivisor = 10;
// What a request to a real driver costs on top of the simulator's own work,
// in microseconds: none by default.
std::uint64_t g_requestCostUs = 0;

// Spent waiting, not sleeping: a request costs far less than the system's
// sleep resolution.
void Spend(std::uint64_t microseconds) {
  if (microseconds == 0) return;
  LARGE_INTEGER frequency;
  LARGE_INTEGER start;
  LARGE_INTEGER now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const auto ticks = static_cast<LONGLONG>(microseconds * static_cast<std::uint64_t>(frequency.QuadPart) / 1000000);
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < ticks);
}

// The tests' own question, asked from the worker as the engine asks its own.
constexpr char TEST_QUESTION[] = "Вопрос для проверки диалога: продолжить обновление модема?";

DeviceHandle CombinedOpenDevice(const char* path) {
  const char* ask = std::getenv("LUMO_SIM_ASK");
  if (ask != nullptr && std::strcmp(ask, "1") == 0) {
    const bool yes = AskUser("%s", TEST_QUESTION);
    LogMessage("Ответ на вопрос для проверки диалога: %s\r\n", yes ? "Да" : "Нет");
  }
  return Through<Side::Simulator>(Sim().openDevice(path));
}
bool CombinedDeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                     void* out, std::uint32_t outLength) {
  Spend(g_requestCostUs);
  return Through<Side::Simulator>(Sim().deviceIoControl(device, code, in, inLength, out, outLength));
}
void CombinedCloseDevice(DeviceHandle device) {
  t_lastSide = Side::Simulator;
  Sim().closeDevice(device);
}
void CombinedPacedSleep(std::uint32_t milliseconds) {
  Sleep(milliseconds / g_realTimeDivisor);
  Sim().sleep(milliseconds);
}
// Real time, as the dialog shows it: the pauses take their divided share of
// it and the requests what they really cost.
std::uint64_t CombinedMonotonicMicroseconds() { return Host().monotonicMicroseconds(); }
std::uint32_t CombinedLastError() { return t_lastSide == Side::Simulator ? Sim().lastError() : Host().lastError(); }

bool CombinedFindImage(const unsigned char** data, std::uint32_t* length) {
  return Through<Side::Win32>(Host().findImage(data, length));
}
std::uint32_t CombinedWindowsDirectory(char* buffer, std::uint32_t capacity) {
  return Through<Side::Win32>(Host().windowsDirectory(buffer, capacity));
}
std::uint32_t CombinedSystemDirectory(char* buffer, std::uint32_t capacity) {
  return Through<Side::Win32>(Host().systemDirectory(buffer, capacity));
}
bool CombinedFileReadable(const char* path) { return Through<Side::Win32>(Host().fileReadable(path)); }
void* CombinedAllocate(std::size_t size) { return Through<Side::Win32>(Host().allocate(size)); }
void CombinedRelease(void* block) {
  t_lastSide = Side::Win32;
  Host().release(block);
}
ServiceHandle CombinedOpenServiceManager() { return Through<Side::Win32>(Host().openServiceManager()); }
ServiceHandle CombinedOpenService(ServiceHandle manager, const char* name) {
  return Through<Side::Win32>(Host().openService(manager, name));
}
bool CombinedStopService(ServiceHandle service) { return Through<Side::Win32>(Host().stopService(service)); }
bool CombinedStartService(ServiceHandle service) { return Through<Side::Win32>(Host().startService(service)); }
void CombinedCloseServiceHandle(ServiceHandle handle) {
  t_lastSide = Side::Win32;
  Host().closeServiceHandle(handle);
}

std::uint32_t CombinedProgramDataFolder(char* buffer, std::uint32_t capacity) {
  return Through<Side::Win32>(Host().programDataFolder(buffer, capacity));
}
bool CombinedCreatePrivateFolder(const char* path) { return Through<Side::Win32>(Host().createPrivateFolder(path)); }
bool CombinedCheckPrivateFolder(const char* path) { return Through<Side::Win32>(Host().checkPrivateFolder(path)); }
bool CombinedWriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  return Through<Side::Win32>(Host().writeFileDurably(path, data, length));
}
bool CombinedReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  return Through<Side::Win32>(Host().readFile(path, buffer, capacity, length));
}
bool CombinedRemoveFile(const char* path) { return Through<Side::Win32>(Host().removeFile(path)); }
bool CombinedRemoveFolder(const char* path) { return Through<Side::Win32>(Host().removeFolder(path)); }
bool CombinedListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  return Through<Side::Win32>(Host().listFiles(path, names, capacity, length));
}
bool CombinedLocalTime(CalendarTime* time) { return Through<Side::Win32>(Host().localTime(time)); }
bool CombinedPowerStatus(PowerStatus* status) { return Through<Side::Win32>(Host().powerStatus(status)); }

const PlatformApi kCombined = {
    .openDevice = CombinedOpenDevice,
    .deviceIoControl = CombinedDeviceIoControl,
    .closeDevice = CombinedCloseDevice,
    .lastError = CombinedLastError,
    .sleep = CombinedPacedSleep,
    .monotonicMicroseconds = CombinedMonotonicMicroseconds,
    .findImage = CombinedFindImage,
    .windowsDirectory = CombinedWindowsDirectory,
    .systemDirectory = CombinedSystemDirectory,
    .fileReadable = CombinedFileReadable,
    .allocate = CombinedAllocate,
    .release = CombinedRelease,
    .openServiceManager = CombinedOpenServiceManager,
    .openService = CombinedOpenService,
    .stopService = CombinedStopService,
    .startService = CombinedStartService,
    .closeServiceHandle = CombinedCloseServiceHandle,
    .programDataFolder = CombinedProgramDataFolder,
    .createPrivateFolder = CombinedCreatePrivateFolder,
    .checkPrivateFolder = CombinedCheckPrivateFolder,
    .writeFileDurably = CombinedWriteFileDurably,
    .readFile = CombinedReadFile,
    .removeFile = CombinedRemoveFile,
    .removeFolder = CombinedRemoveFolder,
    .listFiles = CombinedListFiles,
    .localTime = CombinedLocalTime,
    .powerStatus = CombinedPowerStatus,
};

}  // namespace

void SetRealTimeDivisor(unsigned divisor) { g_realTimeDivisor = divisor == 0 ? 1 : divisor; }

void SetRequestCost(unsigned microseconds) { g_requestCostUs = microseconds; }

const PlatformApi& PlatformLinkedSide() { return kCombined; }
