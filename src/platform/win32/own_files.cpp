#include "platform/win32/own_files.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/folder_security.h"

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- text: UTF-8 in the seam, UTF-16 at the call ----------------------------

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

// The UTF-8 bytes of count UTF-16 units (-1: up to the terminating zero),
// without a terminating zero.
std::string Utf8FromWide(const wchar_t* wide, int count) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, count, text.data(), needed, nullptr, nullptr);
  if (count < 0) text.resize(static_cast<std::size_t>(needed - 1));
  return text;
}

// ---- paths -----------------------------------------------------------------

// The folder that holds the path's last element ("C:\" for "C:\x").
std::wstring FolderAbove(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  if (slash == 0 || path[slash - 1] == L':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The path as the kernel names it. A rename through a handle takes the new
// name as it is: a fully qualified one in the kernel's form is the one that
// every Windows and Wine read alike (Wine reads a bare name against the
// current folder, not the file's).
bool KernelPath(const std::wstring& path, std::wstring& kernel) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return false;
  full.resize(written);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
    kernel = L"\\??\\" + full.substr(4);
  } else if (full.rfind(L"\\\\", 0) == 0) {
    kernel = L"\\??\\UNC\\" + full.substr(2);
  } else {
    kernel = L"\\??\\" + full;
  }
  return true;
}

// Closes a handle without changing the thread's error code.
void CloseKeepingError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

// ---- reparse points ----------------------------------------------------------

// Opens the last element of path itself, never what a reparse point there
// leads to (on Windows; Wine follows a Unix link whatever the flag says).
HANDLE OpenNoFollow(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0,
                    SECURITY_ATTRIBUTES* security = nullptr) {
  return CreateFileW(path.c_str(), access, share, security, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

// Whether the path's last element is a reparse point, as its attributes
// say. Windows says so of the handle opened without following too; Wine
// says it only here, and only of a Unix link to a folder (a link to a file
// it shows as that file, everywhere).
bool PathIsReparsePoint(const std::wstring& path) {
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  SetLastError(error);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens what is at path without following it; when that fails on a
// reparse point (a link to a folder opened as a file is refused with 5),
// the error says so.
HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0) {
  HANDLE handle = OpenNoFollow(path, access, share, OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE && PathIsReparsePoint(path)) SetLastError(ERROR_REPARSE_POINT_CODE);
  return handle;
}

HANDLE OpenFolder(const std::wstring& path, DWORD access) {
  return OpenExisting(path, access, SHARE_ALL, FILE_FLAG_BACKUP_SEMANTICS);
}

// True when handle, opened at path, is a plain folder (folder set) or a
// plain file; false with ERROR_REPARSE_POINT_CODE for a reparse point, 267
// for a file where a folder was wanted, 5 for a folder where a file was.
bool IsPlain(HANDLE handle, const std::wstring& path, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == FALSE) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || PathIsReparsePoint(path)) {
    SetLastError(ERROR_REPARSE_POINT_CODE);
    return false;
  }
  if (folder != ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    SetLastError(folder ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// True when the folder that holds the file at path is there and is not a
// reparse point: false with 3 or ERROR_REPARSE_POINT_CODE otherwise.
bool FolderAboveIsPlain(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(FolderAbove(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_REPARSE_POINT_CODE);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// ---- the private folder --------------------------------------------------------

// Tests the owner and access list of what handle was opened on; false with
// ERROR_NOT_ADMINISTRATORS_CODE when test says no.
bool SecurityPasses(HANDLE handle, bool (*test)(PSID, const ACL*)) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) {
    SetLastError(got);
    return false;
  }
  const bool passes = test(owner, dacl);
  LocalFree(descriptor);
  if (!passes) SetLastError(ERROR_NOT_ADMINISTRATORS_CODE);
  return passes;
}

// The folder above is the system's (ProgramData): opened as it resolves,
// since an administrator may have moved it elsewhere with a link.
bool FolderAbovePasses(const std::wstring& path) {
  HANDLE above = CreateFileW(FolderAbove(path).c_str(), READ_CONTROL, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (above == INVALID_HANDLE_VALUE) return false;
  const bool passes = SecurityPasses(above, OnlyAdministratorsMayRemoveFrom);
  CloseKeepingError(above);
  return passes;
}

// Only administrators can change the folder opened as handle at path, as
// its security and the folder above's say, or no one owns anything there:
// the file system keeps no security (Wine). The probe runs only when the
// security says no, so a sound folder on Windows costs no probe.
bool OnlyAdministratorsChange(HANDLE folder, const std::wstring& path) {
  if (SecurityPasses(folder, OnlyAdministratorsMayChange) && FolderAbovePasses(path)) return true;
  if (GetLastError() != ERROR_NOT_ADMINISTRATORS_CODE) return false;
  if (!FileSystemKeepsSecurity(FolderAbove(path))) return true;
  SetLastError(ERROR_NOT_ADMINISTRATORS_CODE);
  return false;
}

bool CheckFolderAt(const std::wstring& path) {
  HANDLE folder = OpenFolder(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (folder == INVALID_HANDLE_VALUE) return false;
  const bool safe = IsPlain(folder, path, true) && OnlyAdministratorsChange(folder, path);
  CloseKeepingError(folder);
  return safe;
}

// A security descriptor from its text form, freed with LocalFree.
PSECURITY_DESCRIPTOR Descriptor(const wchar_t* text) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr) == FALSE)
    return nullptr;
  return descriptor;
}

bool CreateWithPrivateSecurity(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = Descriptor(PRIVATE_FOLDER_SECURITY);
  if (descriptor == nullptr) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool created = CreateDirectoryW(path.c_str(), &attributes) != FALSE;
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return created;
}

// ---- files -----------------------------------------------------------------------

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

bool RenameOver(HANDLE file, const std::wstring& kernelTarget) {
  const std::size_t nameBytes = kernelTarget.size() * sizeof(wchar_t);
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + nameBytes;
  std::vector<ULONGLONG> storage(bytes / sizeof(ULONGLONG) + 1, 0);  // aligned as the structure's handle
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, kernelTarget.c_str(), nameBytes);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != FALSE;
}

bool DeleteThrough(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// What may be at a durable write's path: nothing, or a file (replaced);
// false with ERROR_REPARSE_POINT_CODE for a reparse point and 5 for a
// folder, before anything is made.
bool Replaceable(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    SetLastError(ERROR_REPARSE_POINT_CODE);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// A rename over a file another program holds open fails with 5 (Windows and
// Wine alike); the seam says 32 when that program shares no deleting.
DWORD RenameError(DWORD error, const std::wstring& target) {
  if (error != ERROR_ACCESS_DENIED) return error;
  HANDLE held = OpenExisting(target, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL);
  if (held != INVALID_HANDLE_VALUE) {
    CloseHandle(held);
    return error;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// The ".new" file, made anew (80 when a file or link has its name), shared
// with no one while it is written, owned by the Administrators.
HANDLE CreateNew(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = Descriptor(PRIVATE_FILE_SECURITY);
  if (descriptor == nullptr) return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE file = OpenNoFollow(path, GENERIC_WRITE | DELETE, 0, CREATE_NEW, 0, &attributes);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return file;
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

bool RemoveThrough(const std::wstring& path, bool folder) {
  HANDLE handle = OpenExisting(path, DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = IsPlain(handle, path, folder) && DeleteThrough(handle);
  CloseKeepingError(handle);
  return ok;
}

// The names of the files in the folder opened as handle, read through that
// handle (the folder tested is the folder listed), each UTF-8 and ended by
// a zero byte. Folders are left out; reparse points of either kind are
// listed, for the caller to refuse when it opens them.
bool ListThrough(HANDLE folder, std::string& listed) {
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (GetFileInformationByHandleEx(folder, kind, buffer.data(), bytes) == FALSE) {
      const DWORD error = GetLastError();
      // The end; a drive's root may have no entry at all, not even ".".
      return error == ERROR_NO_MORE_FILES || (kind == FileIdBothDirectoryRestartInfo && error == ERROR_FILE_NOT_FOUND);
    }
    kind = FileIdBothDirectoryInfo;
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());
    for (;;) {
      const DWORD attributes = entry->FileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        listed += Utf8FromWide(entry->FileName, static_cast<int>(entry->FileNameLength / sizeof(wchar_t)));
        listed += '\0';
      }
      if (entry->NextEntryOffset == 0) break;
      entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<const char*>(entry) +
                                                             entry->NextEntryOffset);
    }
  }
}

}  // namespace

std::uint32_t Win32ProgramDataFolder(char* buffer, std::uint32_t capacity) {
  PWSTR wide = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &wide);
  if (FAILED(found)) {
    CoTaskMemFree(wide);
    SetLastError(HRESULT_FACILITY(found) == FACILITY_WIN32 ? HRESULT_CODE(found) : ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::string folder = Utf8FromWide(wide, -1);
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

bool Win32CheckPrivateFolder(const char* path) {
  std::wstring wide;
  return WideFromUtf8(path, wide) && CheckFolderAt(wide);
}

bool Win32CreatePrivateFolder(const char* path) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  if (!CreateWithPrivateSecurity(wide)) {
    // Whatever has the name (a folder, a file, a link, even one leading
    // nowhere) is tested; nothing there: the creation's own error.
    const DWORD error = GetLastError();
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
      SetLastError(error);
      return false;
    }
  }
  if (CheckFolderAt(wide)) return true;
  if (GetLastError() == ERROR_DIRECTORY) SetLastError(ERROR_ALREADY_EXISTS);  // a file has the name
  return false;
}

bool Win32WriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  std::wstring target;
  std::wstring kernelTarget;
  if (!WideFromUtf8(path, target) || !FolderAboveIsPlain(target) || !Replaceable(target) ||
      !KernelPath(target, kernelTarget))
    return false;
  HANDLE file = CreateNew(target + L".new");
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(file, data, length) && FlushFileBuffers(file) != FALSE;
  if (written && RenameOver(file, kernelTarget)) {
    // The rename is in the file system's log; flushing the file again
    // commits the log on NTFS. Only a help: the flushed ".new" is what
    // survives a crash.
    FlushFileBuffers(file);
    CloseHandle(file);
    return true;
  }
  const DWORD error = written ? RenameError(GetLastError(), target) : GetLastError();
  DeleteThrough(file);
  CloseHandle(file);
  SetLastError(error);
  return false;
}

bool Win32ReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide) || !FolderAboveIsPlain(wide)) return false;
  HANDLE file = OpenExisting(wide, GENERIC_READ, FILE_SHARE_READ);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = IsPlain(file, wide, false) && ReadWhole(file, buffer, capacity, length);
  CloseKeepingError(file);
  return ok;
}

bool Win32RemoveFile(const char* path) {
  std::wstring wide;
  return WideFromUtf8(path, wide) && FolderAboveIsPlain(wide) && RemoveThrough(wide, false);
}

bool Win32RemoveFolder(const char* path) {
  std::wstring wide;
  return WideFromUtf8(path, wide) && RemoveThrough(wide, true);
}

bool Win32ListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  std::wstring wide;
  if (!WideFromUtf8(path, wide)) return false;
  HANDLE folder = OpenFolder(wide, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (folder == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);  // as the listing says it
    return false;
  }
  std::string listed;
  const bool ok = IsPlain(folder, wide, true) && ListThrough(folder, listed);
  CloseKeepingError(folder);
  if (!ok) return false;
  *length = static_cast<std::uint32_t>(listed.size());
  if (listed.size() > capacity) {
    SetLastError(ERROR_MORE_DATA);
    return false;
  }
  std::memcpy(names, listed.data(), listed.size());
  return true;
}
