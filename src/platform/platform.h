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
// thread at a time (only the update worker uses the seam).
#pragma once

#include <cstddef>
#include <cstdint>

using DeviceHandle = std::uintptr_t;
inline constexpr DeviceHandle INVALID_DEVICE_HANDLE = ~DeviceHandle{0};

// Service manager and service handles; 0 is the null handle.
using ServiceHandle = std::uintptr_t;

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
