// The platform seam: everything the update engine, the driver channel and host
// preparation need from the operating system goes through this one table.
//
// The build links one side: src/platform/win32 in the Windows program (the real
// Win32 calls), src/platform/sim in native builds and tests (the modem and host
// simulator). A wrapper such as the trace layer may be installed over either.
// Every table fills its entries by name (designated initializers), so that two
// entries of the same signature cannot be swapped unseen.
//
// Error codes are Windows error codes on both sides (2 file not found, 5 access
// denied, 50 not supported, 87 invalid parameter, 1056 service already running,
// 1060 no such service, 1062 service not active, ...): the simulator produces
// the same numbers that Windows does.
//
// Every entry may block the calling thread; none is called from more than one
// thread at a time (only the update worker uses the seam, and the dialog before
// it starts one: the power status).
//
// Paths and file names of the program's own files are UTF-8: the system's
// folders may hold any character, which the ANSI code page may not have. The
// Windows side converts them to UTF-16 and uses the wide calls. The driver
// file's test keeps its ANSI path.
#pragma once

#include <cstddef>
#include <cstdint>

using DeviceHandle = std::uintptr_t;
inline constexpr DeviceHandle INVALID_DEVICE_HANDLE = ~DeviceHandle{0};

// Service manager and service handles; 0 is the null handle.
using ServiceHandle = std::uintptr_t;

// The power supply as the system reports it (SYSTEM_POWER_STATUS's
// ACLineStatus and BatteryLifePercent, with the same values).
inline constexpr std::uint8_t POWER_AC_OFFLINE = 0;
inline constexpr std::uint8_t POWER_AC_ONLINE = 1;
inline constexpr std::uint8_t POWER_UNKNOWN = 255;
struct PowerStatus {
  std::uint8_t acLine;          // POWER_AC_OFFLINE, POWER_AC_ONLINE or POWER_UNKNOWN
  std::uint8_t batteryPercent;  // 0 to 100, or POWER_UNKNOWN
};

// A local date and time as the system's clock gives it (SYSTEMTIME's fields).
struct CalendarTime {
  std::uint16_t year;
  std::uint8_t month;   // 1 to 12
  std::uint8_t day;     // 1 to 31
  std::uint8_t hour;    // 0 to 23
  std::uint8_t minute;  // 0 to 59
  std::uint8_t second;  // 0 to 59
};

// Errors of the program's own files beyond the usual ones:
// ERROR_REPARSE_POINT_ENCOUNTERED, when a path leads to a junction or a
// symbolic link, and ERROR_INVALID_OWNER, when the program's folder is
// someone else's than the administrators'.
inline constexpr std::uint32_t ERROR_REPARSE_POINT_CODE = 4395;
inline constexpr std::uint32_t ERROR_NOT_ADMINISTRATORS_CODE = 1307;

struct PlatformApi {
  // ---- device -------------------------------------------------------------

  // Opens the device file at path for reading and writing, exclusively
  // (CreateFileA with GENERIC_READ | GENERIC_WRITE, share mode 0,
  // OPEN_EXISTING). Returns the handle, or INVALID_DEVICE_HANDLE with the
  // reason left for lastError().
  DeviceHandle (*openDevice)(const char* path);

  // Sends one device I/O control request, synchronously (DeviceIoControl, no
  // overlapped I/O). in and out may be the same buffer; either length may be 0
  // with a null pointer. Returns true when the driver completed the request (the
  // whole output is then taken as delivered), false with the reason left for
  // lastError().
  bool (*deviceIoControl)(DeviceHandle device, std::uint32_t code, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength);

  // Closes a handle that openDevice returned (CloseHandle).
  void (*closeDevice)(DeviceHandle device);

  // The error code of the last failed entry on this thread (GetLastError).
  std::uint32_t (*lastError)();

  // Blocks the calling thread for the given milliseconds (Sleep). The
  // simulator advances its virtual clock instead and returns at once.
  void (*sleep)(std::uint32_t milliseconds);

  // Microseconds since an arbitrary start, never going back, read from the
  // high-resolution counter (QueryPerformanceCounter). Does not block and
  // cannot fail. The simulator returns its virtual clock, which its sleeps and
  // the driver's modelled request times advance. Only differences mean
  // anything; the update's time estimate takes them around pauses and sectors.
  std::uint64_t (*monotonicMicroseconds)();

  // ---- host ---------------------------------------------------------------

  // Finds the firmware image carried by the program: resource type "BIN",
  // identifier 140, in the program's own module (FindResourceA, LoadResource,
  // LockResource, SizeofResource). On success stores a read-only pointer, valid
  // until the process ends, and the byte count, and returns true; false when
  // any step fails.
  bool (*findImage)(const unsigned char** data, std::uint32_t* length);

  // Writes the Windows directory (GetWindowsDirectoryA) or the system directory
  // (GetSystemDirectoryA), without a trailing backslash, into buffer. capacity
  // is in characters including the terminating zero. Returns the length written,
  // or, when the buffer is too small, the capacity needed (the buffer is then
  // not written), or 0 on failure.
  std::uint32_t (*windowsDirectory)(char* buffer, std::uint32_t capacity);
  std::uint32_t (*systemDirectory)(char* buffer, std::uint32_t capacity);

  // True when the file at path opens for reading (fopen "rb"); the file is
  // closed again at once and nothing is read.
  bool (*fileReadable)(const char* path);

  // Allocates size bytes of host memory, or returns null; allocate(0) may return
  // null. release(null) does nothing.
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);

  // Opens the local service control manager with SC_MANAGER_ALL_ACCESS
  // (OpenSCManagerA). Returns 0 on failure, with the reason for lastError().
  ServiceHandle (*openServiceManager)();

  // Opens a service by name with SERVICE_ALL_ACCESS (OpenServiceA). Returns 0
  // when the service is missing (1060) or access is refused (5).
  ServiceHandle (*openService)(ServiceHandle manager, const char* name);

  // Sends SERVICE_CONTROL_STOP (ControlService). True when the control was
  // accepted; false otherwise (1062 when the service is not running). Does not
  // wait for the service to stop.
  bool (*stopService)(ServiceHandle service);

  // Starts the service with no arguments (StartServiceA). True on success;
  // false otherwise (1056 when it is already running). Does not wait for the
  // service to run.
  bool (*startService)(ServiceHandle service);

  // Closes a manager or service handle (CloseServiceHandle). May change
  // lastError() even when it succeeds: read the error of an earlier call first.
  void (*closeServiceHandle)(ServiceHandle handle);

  // ---- the program's own files (UTF-8 paths) --------------------------------
  //
  // The program runs as administrator and keeps its files in a folder of its
  // own that only administrators can change. Every entry here works on the
  // path's last element itself and never follows a reparse point there (a
  // junction, a symbolic link, a mount point), nor, for a file, at the
  // folder that holds it: a call that meets one fails with
  // ERROR_REPARSE_POINT_CODE and changes nothing. A file another program
  // holds open without sharing fails with 32 (sharing violation).

  // Writes the folder for data of every user of the computer
  // (SHGetKnownFolderPath, FOLDERID_ProgramData), without a trailing
  // backslash, into buffer as UTF-8; capacity is in bytes including the
  // terminating zero. Returns the length written, or, when the buffer is too
  // small, the capacity needed (the buffer is then not written), or 0 on
  // failure, with the reason for lastError().
  std::uint32_t (*programDataFolder)(char* buffer, std::uint32_t capacity);

  // Creates the folder at path for administrators alone, unless it is there:
  // owner Administrators, an access list that is not inherited from the
  // folder above and gives Administrators and SYSTEM full control and no one
  // else any access (CreateDirectoryW with that security). Then tests it as
  // checkPrivateFolder does. True when the folder exists afterwards and
  // passes that test; false otherwise (3 when the folder above it is
  // missing, 5 access denied, 183 when a file has that name, and the test's
  // codes).
  bool (*createPrivateFolder)(const char* path);

  // Tests that the folder at path is one only administrators can change: a
  // folder and not a reparse point, owned by Administrators or SYSTEM, with
  // an access list that lets no one else write, add, delete or rename
  // anything in it or change its security (inherit-only entries count: the
  // files made in it get them), and in a folder where no one else may delete
  // or rename what it holds (GetFileInformationByHandle, GetSecurityInfo on
  // the folder opened without following a reparse point). A file system
  // that keeps no security (Wine's) has no owner to test: there only the
  // reparse-point test applies. True when it is; false with 2 when it is not
  // there (3 when the folder above it is not there either), 267 when a file
  // has its name, ERROR_REPARSE_POINT_CODE, or ERROR_NOT_ADMINISTRATORS_CODE
  // when someone else owns it or may change it.
  bool (*checkPrivateFolder)(const char* path);

  // Makes data the whole content of the file at path, durably: a new file
  // path + ".new" is created (CreateFileW, CREATE_NEW: 80 when a file of that
  // name is there already), written (WriteFile) and flushed to the disk
  // (FlushFileBuffers), then renamed over path through its own handle
  // (SetFileInformationByHandle, FileRenameInfo, replacing a file there).
  // Blocks until the bytes are on the disk. True when path holds data; false
  // with path as it was and no ".new" file of this call left behind (3 folder
  // missing, 5 access denied or a folder at path, 32 a file at path held open
  // by another program, 80, 112 disk full, ERROR_REPARSE_POINT_CODE at path
  // or its folder, ...). The durability is the flushed ".new" file's, not
  // the rename's: a crash during the call leaves path as it was or complete,
  // and maybe a ".new" beside it, which is either complete (flushed before
  // the rename was lost) or cut short anywhere.
  bool (*writeFileDurably)(const char* path, const void* data, std::uint32_t length);

  // Reads the whole file at path into buffer (CreateFileW sharing reads
  // only, ReadFile). True with *length the bytes read. False when it does
  // not open (2 no such file, 3 no such folder, 5, 32 held by another
  // program), when it holds more than capacity bytes (122, with *length its
  // size and nothing read), or when a read fails.
  bool (*readFile)(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length);

  // Deletes the file at path through its own handle (CreateFileW with
  // DELETE access, SetFileInformationByHandle, FileDispositionInfo). False
  // when it cannot (2 when there is no such file, 5 access denied, 32).
  bool (*removeFile)(const char* path);

  // Deletes the folder at path when it is empty, through its own handle as
  // removeFile does. False when it cannot: 145 when something is in it, 2
  // when it is not there.
  bool (*removeFolder)(const char* path);

  // Lists the files in the folder at path (GetFileInformationByHandleEx on
  // the folder opened without following a reparse point; folders left out,
  // reparse points of either kind included) into names:
  // each name UTF-8 and followed by a zero byte, in the order the system
  // gives them. True with *length the bytes written (0: no file). False when
  // the folder cannot be listed (3 when it does not exist,
  // ERROR_REPARSE_POINT_CODE when it is a reparse point), or with 234 when
  // the names need more than capacity bytes (*length then the bytes needed,
  // names not written).
  bool (*listFiles)(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length);

  // ---- clock ------------------------------------------------------------------

  // The computer's local date and time now (GetLocalTime); does not wait.
  // False when the system does not tell.
  bool (*localTime)(CalendarTime* time);

  // ---- power ------------------------------------------------------------------

  // The power supply now (GetSystemPowerStatus); does not wait. False when
  // the system does not tell: the status is then unknown.
  bool (*powerStatus)(PowerStatus* status);
};

// The table in use: the one installed last, or the side the build linked.
const PlatformApi& Platform();

// Installs a table over the linked side (a wrapper such as the trace layer, or a
// test's own); null goes back to the linked side. Not thread-safe: call it only
// while no update runs.
void PlatformInstall(const PlatformApi* api);

// The side the build linked: defined once by src/platform/win32 or
// src/platform/sim.
const PlatformApi& PlatformLinkedSide();
