/*
 * Answers platform calls from a simulated world instead of an operating system. A caller attaches
 * a world and then calls through the function table near the end of the code; the functions
 * forward to the world's driver, host or clock and turn its answers into plain return values.
 * Failure codes travel apart from those values: a failing function can store a code for the
 * calling thread, which the caller fetches with a separate call before something else replaces it.
 * The world pointer is shared by the threads, while the stored error is not.
 */
#include "platform/sim/sim_platform.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "simulator.h"

namespace {

// Borrowed, not owned: nothing here deletes it, so the world must outlive its attachment. Null
// means detached, and the functions below test for that before they reach into it.
sim::Simulator* g_world = nullptr;
// One value per thread, starting at 0, so a failure on one thread does not overwrite the code
// another is about to read. A successful call may leave an old code standing, so the value tells
// something only right after a reported failure.
thread_local std::uint32_t t_lastError = 0;

// Returns false so that callers can record the code and fail in one expression: in "ok ||
// Fail(error)" the right side runs only when ok is false, and the whole is then false too.
bool Fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

DeviceHandle SimOpenDevice(const char* path) {
  std::uintptr_t handle = 0;
  // The preset is the answer when no world is attached; otherwise the driver gets error by
  // reference and can put its own code there. Later functions use the same pattern.
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_CODE;
  if (g_world != nullptr && g_world->driver.Open(path, handle, error)) return handle;
  Fail(error);
  return INVALID_DEVICE_HANDLE;
}

bool SimDeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                        std::uint32_t inLength, void* out, std::uint32_t outLength) {
  std::uint32_t error = sim::ERROR_INVALID_HANDLE_CODE;
  if (g_world != nullptr && g_world->driver.Control(device, code, in, inLength, out, outLength, error))
    return true;
  return Fail(error);
}

// Nothing is returned, so a failed close shows only in the last error. A successful one leaves the
// earlier code standing, unlike SimCloseServiceHandle.
void SimCloseDevice(DeviceHandle device) {
  std::uint32_t error = 0;
  if (g_world == nullptr || !g_world->driver.Close(device, error)) Fail(error);
}

std::uint32_t SimLastError() { return t_lastError; }

void SimSleep(std::uint32_t milliseconds) {
  if (g_world == nullptr) return;
  // With realTime set the thread truly waits before the simulated clock takes its sleep of the
  // same length; otherwise only the simulated clock is involved.
  if (g_world->realTime) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  g_world->clock.Sleep(milliseconds);
}

std::uint64_t SimMonotonicMicroseconds() { return g_world != nullptr ? g_world->clock.NowUs() : 0; }

bool SimFindImage(const unsigned char** data, std::uint32_t* length) {
  // An empty image still counts as found, with length 0. This byte gives the caller a non-null
  // pointer for it, since data() of an empty container may be null.
  static const unsigned char kEmpty[1] = {0};
  if (g_world == nullptr || !g_world->host.image) return false;
  const auto& image = *g_world->host.image;
  *data = image.empty() ? kEmpty : image.data();
  *length = static_cast<std::uint32_t>(image.size());
  return true;
}

// The result tells the two cases apart: below capacity it is the length written, otherwise the
// size to allocate. A 10-character directory returns 10 with a capacity of 11, but 11 with a
// capacity of 10.
std::uint32_t CopyDirectory(const std::string& directory, char* buffer, std::uint32_t capacity) {
  const auto length = static_cast<std::uint32_t>(directory.size());
  if (length + 1 > capacity) return length + 1;  // too small: the size needed, nothing written
  directory.copy(buffer, length);
  buffer[length] = '\0';
  return length;
}

std::uint32_t SimWindowsDirectory(char* buffer, std::uint32_t capacity) {
  return g_world != nullptr ? CopyDirectory(g_world->host.windowsDirectory, buffer, capacity) : 0;
}

std::uint32_t SimSystemDirectory(char* buffer, std::uint32_t capacity) {
  return g_world != nullptr ? CopyDirectory(g_world->host.systemDirectory, buffer, capacity) : 0;
}

bool SimFileReadable(const char* path) {
  return g_world != nullptr && path != nullptr && g_world->host.HasFile(path);
}

void* SimAllocate(std::size_t size) {
  std::uint32_t error = sim::ERROR_NOT_ENOUGH_MEMORY_CODE;
  void* block = g_world != nullptr ? g_world->host.Allocate(size, error) : nullptr;
  if (block == nullptr) Fail(error);
  return block;
}

void SimRelease(void* block) {
  if (g_world != nullptr) {
    g_world->host.Release(block);
  } else {
    std::free(block);  // from a world since detached: its blocks come from malloc
  }
}

// Handle 0 means failure, both from the host and from the detached case, so one test covers the
// two.
ServiceHandle SimOpenServiceManager() {
  std::uint32_t error = sim::RPC_S_SERVER_UNAVAILABLE_CODE;
  const ServiceHandle manager = g_world != nullptr ? g_world->host.OpenManager(error) : 0;
  if (manager == 0) Fail(error);
  return manager;
}

ServiceHandle SimOpenService(ServiceHandle manager, const char* name) {
  std::uint32_t error = sim::ERROR_SERVICE_DOES_NOT_EXIST_CODE;
  const ServiceHandle service = g_world != nullptr ? g_world->host.OpenService(manager, name, error) : 0;
  if (service == 0) Fail(error);
  return service;
}

bool SimStopService(ServiceHandle service) {
  std::uint32_t error = 0;
  return (g_world != nullptr && g_world->host.StopService(service, error)) || Fail(error);
}

bool SimStartService(ServiceHandle service) {
  std::uint32_t error = 0;
  return (g_world != nullptr && g_world->host.StartService(service, error)) || Fail(error);
}

// Windows keeps a thread's last error only until the next call; this close
// clears it even when it succeeds, so a caller that reads an earlier error too
// late is caught.
void SimCloseServiceHandle(ServiceHandle handle) {
  std::uint32_t error = 0;
  if (g_world == nullptr || !g_world->host.CloseHandle(handle, error)) {
    // Returning here keeps the code just stored from being cleared below.
    Fail(error);
    return;
  }
  t_lastError = 0;
}

std::uint32_t SimProgramDataFolder(char* buffer, std::uint32_t capacity) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  const std::uint32_t result = g_world != nullptr ? g_world->host.ProgramDataFolder(buffer, capacity, error) : 0;
  if (result == 0) Fail(error);
  return result;
}

bool SimCreatePrivateFolder(const char* path) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  // The && chain stops at the first false, so the host does not see a null path; that case fails
  // with the preset code. The other path functions below do the same.
  return (g_world != nullptr && path != nullptr && g_world->host.CreatePrivateFolder(path, error)) || Fail(error);
}

bool SimCheckPrivateFolder(const char* path) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.CheckPrivateFolder(path, error)) || Fail(error);
}

bool SimWriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.WriteFileBytes(path, data, length, error)) ||
         Fail(error);
}

bool SimReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  // length is dereferenced once the world and path tests have passed, so it must not be null then.
  // SimListFiles has the same rule.
  return (g_world != nullptr && path != nullptr && g_world->host.ReadFileBytes(path, buffer, capacity, *length, error)) ||
         Fail(error);
}

bool SimRemoveFile(const char* path) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.DeleteFileAt(path, error)) || Fail(error);
}

bool SimRemoveFolder(const char* path) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.RemoveFolder(path, error)) || Fail(error);
}

bool SimListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.ListFolder(path, names, capacity, *length, error)) ||
         Fail(error);
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, CalendarTime& time) {
  // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so it does
  // not shift the months before it.
  days += 719468;
  // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
  // lowered first: -1 gives -146097 / 146097 = -1, which keeps dayOfEra within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<std::uint32_t>(days - era * 146097);
  // Takes the leap days out before dividing by 365. For 1970-01-01 days is now 719468, era 4 and
  // dayOfEra 135080, so (135080 - 92 + 3 - 0) / 365 gives 369.
  const std::uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Five months from March on span 153 days, and index 0 is March. In the example dayOfYear is
  // 306, and 1532 / 153 gives 10, which is January.
  const std::uint32_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::uint32_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February belong to the next civil year: 369 + 1600 + 1 = 1970.
  time.year = static_cast<std::uint16_t>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
  time.month = static_cast<std::uint8_t>(month);
  time.day = static_cast<std::uint8_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
}

bool SimLocalTime(CalendarTime* time) {
  if (g_world == nullptr) return Fail(sim::ERROR_FILE_NOT_FOUND_HOST);
  // A world can refuse to tell the time by setting a nonzero code. On either failure the caller's
  // time stays unwritten.
  if (g_world->host.localClockError != 0) return Fail(g_world->host.localClockError);
  // Local time follows the simulated clock, not the machine's. Part seconds are dropped: 1,999,999
  // microseconds add 1.
  const std::int64_t seconds =
      g_world->host.localClockStart + static_cast<std::int64_t>(g_world->clock.NowUs() / 1'000'000);
  // Rounds down for times before 1970 as well: -1 second gives day -1, and secondOfDay becomes
  // 86399, or 23:59:59.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const auto secondOfDay = static_cast<std::uint32_t>(seconds - days * 86400);
  CivilFromDays(days, *time);
  time->hour = static_cast<std::uint8_t>(secondOfDay / 3600);
  time->minute = static_cast<std::uint8_t>(secondOfDay / 60 % 60);
  time->second = static_cast<std::uint8_t>(secondOfDay % 60);
  return true;
}

bool SimPowerStatus(PowerStatus* status) {
  if (g_world == nullptr) return Fail(sim::ERROR_FILE_NOT_FOUND_HOST);
  const sim::HostModel::PowerSupply& power = g_world->host.power;
  if (power.error != 0) return Fail(power.error);
  *status = {power.acLine, power.batteryPercent};
  return true;
}

// Designated initializers have to follow the order in which PlatformApi declares its members. A
// new entry needs its line here too, as one left out would still compile.
const PlatformApi kSimPlatform = {
    .openDevice = SimOpenDevice,
    .deviceIoControl = SimDeviceIoControl,
    .closeDevice = SimCloseDevice,
    .lastError = SimLastError,
    .sleep = SimSleep,
    .monotonicMicroseconds = SimMonotonicMicroseconds,
    .findImage = SimFindImage,
    .windowsDirectory = SimWindowsDirectory,
    .systemDirectory = SimSystemDirectory,
    .fileReadable = SimFileReadable,
    .allocate = SimAllocate,
    .release = SimRelease,
    .openServiceManager = SimOpenServiceManager,
    .openService = SimOpenService,
    .stopService = SimStopService,
    .startService = SimStartService,
    .closeServiceHandle = SimCloseServiceHandle,
    .programDataFolder = SimProgramDataFolder,
    .createPrivateFolder = SimCreatePrivateFolder,
    .checkPrivateFolder = SimCheckPrivateFolder,
    .writeFileDurably = SimWriteFileDurably,
    .readFile = SimReadFile,
    .removeFile = SimRemoveFile,
    .removeFolder = SimRemoveFolder,
    .listFiles = SimListFiles,
    .localTime = SimLocalTime,
    .powerStatus = SimPowerStatus,
};

}  // namespace

// Replaces whatever was attached, and null detaches. The earlier world is not released, and stored
// errors stay as they are.
void SimPlatformAttach(sim::Simulator* simulator) { g_world = simulator; }
sim::Simulator* SimPlatformAttached() { return g_world; }
// Can be called before a world is attached, since the functions look at g_world on each call.
const PlatformApi& SimPlatformApi() { return kSimPlatform; }
