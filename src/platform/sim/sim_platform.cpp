/*
 * Answers platform calls from a simulated world instead of the operating system. A call goes
 * through the table to a small adapter, which passes it to the driver, clock or host of the
 * attached simulator and turns a refusal into a last error kept per thread. SimPlatformAttach has
 * to come first: without a world, opens and file calls fail. The adapters share just the world
 * pointer and that error, so one table serves whichever world is attached.
 */
#include "platform/sim/sim_platform.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "simulator.h"

namespace {

// Borrowed, not owned: nothing here deletes it, so a simulator must outlive its attachment.
sim::Simulator* g_world = nullptr;
// Per thread, as on Windows. A successful call generally leaves the old value standing, so it
// means something only right after a failure.
thread_local std::uint32_t t_lastError = 0;

// Returns false so that callers can record the error and fail in one expression, as in "return
// Fail(error)" or "ok || Fail(error)".
bool Fail(std::uint32_t error) {
  t_lastError = error;
  return false;
}

DeviceHandle SimOpenDevice(const char* path) {
  std::uintptr_t handle = 0;
  // The preset code is what the caller sees when no world is attached, because the && then skips
  // the driver. The other adapters use their presets the same way.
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

void SimCloseDevice(DeviceHandle device) {
  std::uint32_t error = 0;
  // A successful close leaves the last error alone. With no world, the 0 set above is stored.
  if (g_world == nullptr || !g_world->driver.Close(device, error)) Fail(error);
}

std::uint32_t SimLastError() { return t_lastError; }

void SimSleep(std::uint32_t milliseconds) {
  if (g_world == nullptr) return;
  // Real waiting is an extra. The simulated clock moves forward in both modes, so code that
  // measures time sees the pause even when the call returns at once.
  if (g_world->realTime) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  g_world->clock.Sleep(milliseconds);
}

std::uint64_t SimMonotonicMicroseconds() { return g_world != nullptr ? g_world->clock.NowUs() : 0; }

bool SimFindImage(const unsigned char** data, std::uint32_t* length) {
  // Gives an empty image a valid address, since data() of an empty container may be null. The
  // caller then gets true, a non-null pointer and length 0, which differs from having no image.
  static const unsigned char kEmpty[1] = {0};
  if (g_world == nullptr || !g_world->host.image) return false;
  const auto& image = *g_world->host.image;
  *data = image.empty() ? kEmpty : image.data();
  *length = static_cast<std::uint32_t>(image.size());
  return true;
}

// Follows the Windows convention: a result below capacity is the length written, without the zero;
// a larger one is the size needed, with it. For a 10-character directory, capacity 11 writes the
// text and returns 10, while capacity 10 returns 11. Capacity 0 leaves the buffer untouched.
std::uint32_t CopyDirectory(const std::string& directory, char* buffer, std::uint32_t capacity) {
  const auto length = static_cast<std::uint32_t>(directory.size());
  if (length + 1 > capacity) return length + 1;  // too small: the size needed, nothing written
  directory.copy(buffer, length);
  buffer[length] = '\0';
  return length;
}

std::uint32_t SimWindowsDirectory(char* buffer, std::uint32_t capacity) {
  // The 0 for a missing world comes without a last error; the system directory below behaves
  // alike.
  return g_world != nullptr ? CopyDirectory(g_world->host.windowsDirectory, buffer, capacity) : 0;
}

std::uint32_t SimSystemDirectory(char* buffer, std::uint32_t capacity) {
  return g_world != nullptr ? CopyDirectory(g_world->host.systemDirectory, buffer, capacity) : 0;
}

bool SimFileReadable(const char* path) {
  // A null path counts as not readable and does not reach the host. The last error is not changed.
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
    // The block goes back to the host that is attached now, so blocks should be released before
    // another world takes its place.
    g_world->host.Release(block);
  } else {
    std::free(block);  // from a world since detached: its blocks come from malloc
  }
}

ServiceHandle SimOpenServiceManager() {
  std::uint32_t error = sim::RPC_S_SERVER_UNAVAILABLE_CODE;
  // Handle 0 means failure here and in SimOpenService, unlike devices, which use
  // INVALID_DEVICE_HANDLE.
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
  // Fail runs only when the left side is false, so a successful stop does not touch the last
  // error. SimStartService works the same way.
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
    Fail(error);
    return;
  }
  t_lastError = 0;
}

std::uint32_t SimLocalDataFolder(char* buffer, std::uint32_t capacity) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  // Any nonzero result is passed on without setting an error, so the caller must compare it with
  // capacity itself.
  const std::uint32_t result = g_world != nullptr ? g_world->host.LocalDataFolder(buffer, capacity, error) : 0;
  if (result == 0) Fail(error);
  return result;
}

bool SimCreateFolder(const char* path) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.CreateFolder(path, error)) || Fail(error);
}

bool SimWriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  std::uint32_t error = sim::ERROR_PATH_NOT_FOUND_HOST;
  return (g_world != nullptr && path != nullptr && g_world->host.WriteFileBytes(path, data, length, error)) ||
         Fail(error);
}

bool SimReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  std::uint32_t error = sim::ERROR_FILE_NOT_FOUND_HOST;
  // length is dereferenced to form the argument, so it must not be null. The path is tested first,
  // and a null one fails with the preset code.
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
  // As in SimReadFile, length must point to a real variable.
  return (g_world != nullptr && path != nullptr && g_world->host.ListFolder(path, names, capacity, *length, error)) ||
         Fail(error);
}

bool SimPowerStatus(PowerStatus* status) {
  if (g_world == nullptr) return Fail(sim::ERROR_FILE_NOT_FOUND_HOST);
  const sim::HostModel::PowerSupply& power = g_world->host.power;
  // The world can order a failure by giving its power supply a nonzero error. The status is then
  // left unwritten.
  if (power.error != 0) return Fail(power.error);
  *status = {power.acLine, power.batteryPercent};
  return true;
}

// C++ wants designated initializers in declaration order, so a new entry belongs at the same place
// here as in PlatformApi.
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
    .localDataFolder = SimLocalDataFolder,
    .createFolder = SimCreateFolder,
    .writeFileDurably = SimWriteFileDurably,
    .readFile = SimReadFile,
    .removeFile = SimRemoveFile,
    .removeFolder = SimRemoveFolder,
    .listFiles = SimListFiles,
    .powerStatus = SimPowerStatus,
};

}  // namespace

// Null detaches the world. The calling thread's last error is kept, and handles from an earlier
// world are not translated for the new one.
void SimPlatformAttach(sim::Simulator* simulator) { g_world = simulator; }
sim::Simulator* SimPlatformAttached() { return g_world; }
const PlatformApi& SimPlatformApi() { return kSimPlatform; }
