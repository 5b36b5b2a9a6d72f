/*
 * Carries out the platform calls with the Windows API. Callers reach the functions through one
 * constant table, and failures are reported by a return value plus the thread's Windows last
 * error, which Win32LastError reads. Functions that clean up after a failure therefore save that
 * error first and set it again afterwards. Device, service and system directory calls take narrow
 * strings in the system's code page, while the program's own files are named in UTF-8 and
 * converted to UTF-16 for the call.
 */
#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// ---- the program's own files: UTF-8 in the seam, UTF-16 at the call ----------

// False, with 1113 (no mapping for the Unicode character), for text that is
// not UTF-8.
bool WideFromUtf8(const char* text, std::wstring& wide) {
  if (text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Length -1 includes the terminating zero in the count, so "abc" needs 4 and even an empty text
  // needs 1. That leaves 0 for failure alone, with the error set by Windows. The flag makes
  // malformed bytes fail instead of being replaced.
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  wide.assign(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(needed - 1));  // the terminating zero
  return true;
}

// The UTF-8 bytes of wide text, without a terminating zero.
std::string Utf8FromWide(const wchar_t* wide) {
  // First call measures, second converts. A failure gives an empty string, which callers cannot
  // tell from empty input.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(needed - 1));
  return text;
}

std::uint32_t Win32LocalDataFolder(char* buffer, std::uint32_t capacity) {
  PWSTR wide = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &wide);
  if (FAILED(found)) {
    // Windows wants this pointer freed even when the call failed; null is accepted.
    CoTaskMemFree(wide);
    // The shell reports an HRESULT, not a last error. One that wraps a Windows error is unpacked,
    // so 0x80070005 becomes 5; any other becomes ERROR_PATH_NOT_FOUND. This comes after the free,
    // which could change the error.
    SetLastError(HRESULT_FACILITY(found) == FACILITY_WIN32 ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::string folder = Utf8FromWide(wide);
  CoTaskMemFree(wide);
  const auto length = static_cast<std::uint32_t>(folder.size());
  // Covers a failed conversion too, since 0 must come with an error.
  if (length == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (length + 1 > capacity) return length + 1;  // too small: the size needed, nothing written
  // The extra byte is the terminating zero, which c_str() guarantees.
  std::memcpy(buffer, folder.c_str(), length + 1);
  return length;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32CreateFolder(const char* path) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr) != FALSE) return true;
  // Saved because IsFolder makes a call that can replace it. A folder that already exists counts
  // as success, but a file of that name does not. Only the last part of the path is created; its
  // parent must exist.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsFolder(wide)) return true;
  SetLastError(error);
  return false;
}

// Writes the whole of data to a new file and flushes it to the disk.
bool WriteFlushed(const std::wstring& path, const void* data, std::uint32_t length) {
  // CREATE_ALWAYS empties a file left over from an earlier attempt.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  bool ok = true;
  // Continues after a partial write. With length 0 the loop is skipped and an empty file is
  // flushed.
  for (std::uint32_t done = 0; ok && done < length;) {
    DWORD written = 0;
    ok = WriteFile(file, bytes + done, length - done, &written, nullptr) != FALSE;
    // A write that succeeds without progress would otherwise repeat forever.
    if (ok && written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      ok = false;
    }
    done += written;
  }
  ok = ok && FlushFileBuffers(file) != FALSE;
  // CloseHandle can change the error, so it is carried across the close.
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

bool Win32WriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  std::wstring target;
  if (!WideFromUtf8(path, target)) return false;
  // The new content goes to a file beside the target, in the same folder, and replaces the target
  // only after it has been flushed. A failure while writing leaves the old file as it was. Two
  // writers of the same path would share this temporary name.
  const std::wstring temporary = target + L".new";
  if (WriteFlushed(temporary, data, length) &&
      MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE)
    return true;
  // Taken before the cleanup, whose own failure, for example when the temporary file was never
  // created, must not hide the real cause.
  const DWORD error = GetLastError();
  DeleteFileW(temporary.c_str());
  SetLastError(error);
  return false;
}

bool Win32ReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  // Others may read the file meanwhile, but opening it for writing is refused until the handle is
  // closed.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) != FALSE;
  // Nothing is read into a buffer that is too small, but *length tells the caller what to provide.
  // A file of 5,000 bytes with capacity 4,096 returns false with length 5,000. Sizes beyond 32
  // bits are reported as 0xFFFFFFFF.
  if (ok && static_cast<std::uint64_t>(size.QuadPart) > capacity) {
    *length = size.QuadPart > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size.QuadPart);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    ok = false;
  }
  // The cast can cut off bits only for a file that was just refused, and then the loop does not
  // run.
  const auto total = static_cast<std::uint32_t>(size.QuadPart);
  std::uint32_t done = 0;
  while (ok && done < total) {
    DWORD read = 0;
    ok = ReadFile(file, static_cast<unsigned char*>(buffer) + done, total - done, &read, nullptr) != FALSE;
    if (ok && read == 0) {
      SetLastError(ERROR_HANDLE_EOF);  // shorter than its size a moment ago
      ok = false;
    }
    done += read;
  }
  if (ok) *length = done;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

bool Win32RemoveFile(const char* path) {
  std::wstring wide;
  // If the conversion fails, the delete is skipped and the conversion's error stands.
  return WideFromUtf8(path, wide) && DeleteFileW(wide.c_str()) != FALSE;
}

bool Win32RemoveFolder(const char* path) {
  std::wstring wide;
  // Windows removes only an empty folder, so its files have to be deleted first.
  return WideFromUtf8(path, wide) && RemoveDirectoryW(wide.c_str()) != FALSE;
}

bool Win32ListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring pattern;
  if (!WideFromUtf8(path, pattern)) return false;
  pattern += L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder has no entry at all only at a drive's root.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    *length = 0;
    return true;
  }
  std::string listed;
  do {
    // In a do-while, continue jumps to the condition, so the search still moves on. This also
    // drops the "." and ".." entries.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    listed += Utf8FromWide(found.cFileName);
    listed += '\0';
  } while (FindNextFileW(search, &found) != FALSE);
  // The loop ends both at the last entry and on a failure; only this code tells them apart. It
  // must be read before FindClose.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  *length = static_cast<std::uint32_t>(listed.size());
  // *length is already set, so the caller can retry with enough room. For a.txt and b.txt it is
  // 12: capacity 12 is enough, while 11 fails with ERROR_MORE_DATA and copies nothing.
  if (listed.size() > capacity) {
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  std::memcpy(names, listed.data(), listed.size());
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

// Entries must follow the declaration order of PlatformApi.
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
    .localDataFolder = Win32LocalDataFolder,
    .createFolder = Win32CreateFolder,
    .writeFileDurably = Win32WriteFileDurably,
    .readFile = Win32ReadFile,
    .removeFile = Win32RemoveFile,
    .removeFolder = Win32RemoveFolder,
    .listFiles = Win32ListFiles,
    .powerStatus = Win32PowerStatus,
};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep its address.
const PlatformApi& Win32PlatformApi() { return kWin32Platform; }
