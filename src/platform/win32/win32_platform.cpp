#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

static_assert(sizeof(DeviceHandle) == sizeof(HANDLE));
static_assert(sizeof(ServiceHandle) == sizeof(SC_HANDLE));

constexpr int IMAGE_RESOURCE_ID = 140;

HANDLE ToHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }
SC_HANDLE ToService(ServiceHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ServiceHandle FromService(SC_HANDLE handle) { return reinterpret_cast<ServiceHandle>(handle); }

DeviceHandle Win32OpenDevice(const char* path) {
  HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  return reinterpret_cast<DeviceHandle>(device);
}

bool Win32DeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength) {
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
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
  // In two parts, so that ticks times a million cannot overflow.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

bool Win32FindImage(const unsigned char** data, std::uint32_t* length) {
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
  return GetWindowsDirectoryA(buffer, capacity);
}

std::uint32_t Win32SystemDirectory(char* buffer, std::uint32_t capacity) {
  return GetSystemDirectoryA(buffer, capacity);
}

bool Win32FileReadable(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

void* Win32Allocate(std::size_t size) { return std::malloc(size); }

void Win32Release(void* block) { std::free(block); }

ServiceHandle Win32OpenServiceManager() {
  return FromService(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

ServiceHandle Win32OpenService(ServiceHandle manager, const char* name) {
  return FromService(OpenServiceA(ToService(manager), name, SERVICE_ALL_ACCESS));
}

bool Win32StopService(ServiceHandle service) {
  SERVICE_STATUS status{};
  return ControlService(ToService(service), SERVICE_CONTROL_STOP, &status) != FALSE;
}

bool Win32StartService(ServiceHandle service) {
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
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (needed <= 0) return false;
  wide.assign(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(needed - 1));  // the terminating zero
  return true;
}

// The UTF-8 bytes of wide text, without a terminating zero.
std::string Utf8FromWide(const wchar_t* wide) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), needed, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(needed - 1));
  return text;
}

std::uint32_t Win32ProgramDataFolder(char* buffer, std::uint32_t capacity) {
  PWSTR wide = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &wide);
  if (FAILED(found)) {
    CoTaskMemFree(wide);
    SetLastError(HRESULT_FACILITY(found) == FACILITY_WIN32 ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::string folder = Utf8FromWide(wide);
  CoTaskMemFree(wide);
  const auto length = static_cast<std::uint32_t>(folder.size());
  if (length == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (length + 1 > capacity) return length + 1;  // too small: the size needed, nothing written
  std::memcpy(buffer, folder.c_str(), length + 1);
  return length;
}

// Closes a handle without changing the thread's error code.
void CloseKeepingError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

// Opens the last element of path itself, never what a reparse point there
// leads to.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

// False with ERROR_REPARSE_POINT_CODE when the opened file or folder is a
// reparse point.
bool NotReparsePoint(HANDLE handle, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == FALSE) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_REPARSE_POINT_CODE);
    return false;
  }
  if (folder != ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    SetLastError(folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) != FALSE && EqualSid(sid, buffer) != FALSE;
}

bool AdministratorsOrSystem(PSID sid) {
  return IsSid(sid, WinBuiltinAdministratorsSid) || IsSid(sid, WinLocalSystemSid);
}

// Rights over a folder that let their holder change what is in it.
constexpr DWORD CHANGING_RIGHTS = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES |
                                  FILE_WRITE_EA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool OnlyAdministratorsMayChange(PSID owner, PACL dacl) {
  if (!AdministratorsOrSystem(owner) || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(dacl, i, &entry) == FALSE) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & CHANGING_RIGHTS) == 0) continue;
    if (!AdministratorsOrSystem(const_cast<DWORD*>(&allowed->SidStart))) return false;
  }
  return true;
}

bool SafeOwnerAndAccess(HANDLE folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    SetLastError(got);
    return false;
  }
  const bool safe = OnlyAdministratorsMayChange(owner, dacl);
  LocalFree(descriptor);
  if (!safe) SetLastError(ERROR_NOT_ADMINISTRATORS_CODE);
  return safe;
}

// Owner Administrators; Administrators and SYSTEM full control, for the
// folder and everything in it; nothing inherited from the folder above.
constexpr wchar_t PRIVATE_FOLDER_SECURITY[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

bool CreateWithPrivateSecurity(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(PRIVATE_FOLDER_SECURITY, SDDL_REVISION_1, &descriptor,
                                                           nullptr) == FALSE)
    return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return created;
}

// Whether the file system keeps the security a folder is made with, tried
// once on a folder of its own beside the program's: on Windows an elevated
// program's folder made with the owner Administrators reads back so, while
// Wine keeps no security at all and reports an owner and an access list made
// from the Unix file's mode for every file. Where none is kept there is
// nothing an administrator could own, and only the reparse-point test stays.
bool KeepsFileSecurity(const std::wstring& folder) {
  static int keeps = -1;
  if (keeps >= 0) return keeps == 1;
  wchar_t suffix[40];
  std::swprintf(suffix, 40, L"-security-%lu-%lu", GetCurrentProcessId(), GetTickCount());
  const std::wstring probe = folder + suffix;
  keeps = 1;  // strict unless the system shows otherwise
  const DWORD error = GetLastError();
  if (CreateWithPrivateSecurity(probe)) {
    HANDLE handle = OpenNoFollow(probe, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS);
    if (handle != INVALID_HANDLE_VALUE) {
      PSID owner = nullptr;
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) == ERROR_SUCCESS) {
        keeps = IsSid(owner, WinBuiltinAdministratorsSid) ? 1 : 0;
        LocalFree(descriptor);
      }
      CloseHandle(handle);
    }
    RemoveDirectoryW(probe.c_str());
  }
  SetLastError(error);
  return keeps == 1;
}

bool CheckFolderAt(const std::wstring& path) {
  HANDLE folder = OpenNoFollow(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool safe = NotReparsePoint(folder, true) && (!KeepsFileSecurity(path) || SafeOwnerAndAccess(folder));
  CloseKeepingError(folder);
  return safe;
}

bool Win32CheckPrivateFolder(const char* path) {
  std::wstring wide;
  return WideFromUtf8(path, wide) && CheckFolderAt(wide);
}

bool Win32CreatePrivateFolder(const char* path) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  if (!CreateWithPrivateSecurity(wide) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  if (CheckFolderAt(wide)) return true;
  if (GetLastError() == ERROR_DIRECTORY) SetLastError(ERROR_ALREADY_EXISTS);  // a file has the name
  return false;
}

bool WriteAll(HANDLE file, const void* data, std::uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t done = 0; done < length;) {
    DWORD written = 0;
    if (WriteFile(file, bytes + done, length - done, &written, nullptr) == FALSE) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

bool RenameOver(HANDLE file, const std::wstring& target) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::string storage(bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.c_str(), target.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != FALSE;
}

bool DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

bool Win32WriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  std::wstring target;
  if (!WideFromUtf8(path, target)) return false;
  HANDLE file = OpenNoFollow(target + L".new", GENERIC_WRITE | DELETE, 0, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (WriteAll(file, data, length) && FlushFileBuffers(file) != FALSE && RenameOver(file, target)) {
    CloseHandle(file);
    return true;
  }
  const DWORD error = GetLastError();
  DeleteThrough(file);
  CloseHandle(file);
  SetLastError(error);
  return false;
}

bool ReadWhole(HANDLE file, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) == FALSE) return false;
  if (static_cast<std::uint64_t>(size.QuadPart) > capacity) {
    *length = size.QuadPart > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size.QuadPart);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  const auto total = static_cast<std::uint32_t>(size.QuadPart);
  std::uint32_t done = 0;
  while (done < total) {
    DWORD read = 0;
    if (ReadFile(file, static_cast<unsigned char*>(buffer) + done, total - done, &read, nullptr) == FALSE)
      return false;
    if (read == 0) {
      SetLastError(ERROR_HANDLE_EOF);  // shorter than its size a moment ago
      return false;
    }
    done += read;
  }
  *length = done;
  return true;
}

bool Win32ReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  HANDLE file = OpenNoFollow(wide, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = NotReparsePoint(file, false) && ReadWhole(file, buffer, capacity, length);
  CloseKeepingError(file);
  return ok;
}

bool RemoveThrough(const char* path, bool folder) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  HANDLE handle = OpenNoFollow(wide, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = NotReparsePoint(handle, folder) && DeleteThrough(handle);
  CloseKeepingError(handle);
  return ok;
}

bool Win32RemoveFile(const char* path) { return RemoveThrough(path, false); }

bool Win32RemoveFolder(const char* path) { return RemoveThrough(path, true); }

bool FolderNotReparsePoint(const std::wstring& path) {
  HANDLE folder = OpenNoFollow(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);  // as the listing says it
    return false;
  }
  const bool ok = NotReparsePoint(folder, true);
  CloseKeepingError(folder);
  return ok;
}

bool Win32ListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring pattern;
  if (!WideFromUtf8(path, pattern) || !FolderNotReparsePoint(pattern)) return false;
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
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) continue;
    listed += Utf8FromWide(found.cFileName);
    listed += '\0';
  } while (FindNextFileW(search, &found) != FALSE);
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  *length = static_cast<std::uint32_t>(listed.size());
  if (listed.size() > capacity) {
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  std::memcpy(names, listed.data(), listed.size());
  return true;
}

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

const PlatformApi& Win32PlatformApi() { return kWin32Platform; }
