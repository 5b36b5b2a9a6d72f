// The simulated modem as a WDM kernel driver, for the program under Wine: the
// device \Device\BcmPcmciaCard with its \DosDevices link, each device I/O
// control request handed to the simulator's driver front, and the results a
// test reads afterwards written as files. Only the kernel's side lives here;
// the model and its bookkeeping are in driver_core.
#include <ddk/wdm.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "driver_core.h"
#include "driver_protocol.h"

// Loads a simulated modem into the kernel and passes program requests to one DriverCore.
// DriverEntry reads the registry settings, builds the core and publishes the device; the dispatch
// routines then carry each open, control and close to the core and complete the IRP with a
// translated status. The core's handle travels in the file object's FsContext, from create through
// control to close. Core, paths and write position are globals, which the dispatch routines that
// use them and the unload's final writes reach under one Guard. Unload writes the last results
// before ReleaseAll takes everything down.
void RunGlobalConstructors();
void RunGlobalDestructors();

namespace {

using QuerySystemTime = VOID(NTAPI*)(PLARGE_INTEGER);

// Null until DriverEntry has read the settings, and again after ReleaseAll. The event, trace and
// result writers dereference it unchecked, so they may run only in between.
driver::DriverCore* g_core = nullptr;
PDEVICE_OBJECT g_device = nullptr;
QuerySystemTime g_querySystemTime = nullptr;
// The output directory and the event file as NT paths ("\??\Z:\..."), empty
// for none.
std::wstring* g_outputDirectory = nullptr;
std::wstring* g_eventFile = nullptr;
std::wstring* g_traceFile = nullptr;
// Index of the first entry of the core's EventLines not yet handled by WriteEvents.
std::size_t g_eventsWritten = 0;
// The lock word behind Guard: 0 is free, 1 is taken.
volatile LONG g_busy = 0;

// Writable arrays rather than const ones, because Unicode takes a PWSTR.
WCHAR DEVICE_NAME[] = L"\\Device\\BcmPcmciaCard";
WCHAR LINK_NAME[] = L"\\DosDevices\\BcmPcmciaCard";

// Dispatch and unload may run on different threads of the driver host.
class Guard {
 public:
  // Sleeps between attempts, so it needs a thread that may wait. It is not recursive: a routine
  // that already holds a Guard and makes a second one would wait forever.
  Guard() {
    while (InterlockedCompareExchange(&g_busy, 1, 0) != 0) {
      LARGE_INTEGER pause;
      // Negative means relative to now, in units of 100 ns: 1000 x 100 ns = 100 us.
      pause.QuadPart = -1000;  // 100 us, relative
      KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
  }
  ~Guard() { InterlockedExchange(&g_busy, 0); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// The result points into text and copies nothing, so the text must stay alive, unmoved and
// null-terminated for as long as the UNICODE_STRING is used.
UNICODE_STRING Unicode(PWSTR text) {
  UNICODE_STRING string;
  RtlInitUnicodeString(&string, text);
  return string;
}

// System time in microseconds since 1601, as other processes read it
// (GetSystemTimeAsFileTime). The x64 headers make KeQuerySystemTime a read of
// the kernel's shared page at 0xFFFFF78000000000 and its import library lacks
// the routine, so it is looked up by name (on both bitnesses alike).
std::uint64_t NowUs() {
  LARGE_INTEGER time;
  time.QuadPart = 0;
  if (g_querySystemTime != nullptr) g_querySystemTime(&time);
  // The kernel counts in 100 ns steps, ten to a microsecond: 10,000,000 steps give 1,000,000 us.
  return static_cast<std::uint64_t>(time.QuadPart) / 10;
}

void Report(const char* text) { DbgPrint("modem driver: %s\n", text); }

// Turns each char into one WCHAR without decoding, which is right for ASCII; text that came
// through Narrow is ASCII.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// "\??\<DOS path>", or empty for none.
std::wstring NtPath(const std::string& dosPath) { return dosPath.empty() ? L"" : L"\\??\\" + Widen(dosPath); }

// Stops at the first null or after length characters, whichever comes first, so registry text
// without a terminator is read no further than its data. A unit outside ASCII becomes '?'.
std::string Narrow(const WCHAR* text, std::size_t length) {
  std::string narrow;
  for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
    narrow += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  return narrow;
}

// ---- the Parameters key -------------------------------------------------------

class ParametersKey {
 public:
  explicit ParametersKey(PUNICODE_STRING servicePath) {
    // A UNICODE_STRING counts bytes and need not end in a null, hence the division and the copy by
    // length; the wstring then supplies the terminator that Unicode needs.
    std::wstring path(servicePath->Buffer, servicePath->Length / sizeof(WCHAR));
    path += L"\\Parameters";
    UNICODE_STRING name = Unicode(&path[0]);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    // A key that cannot be opened is no error: Query then finds nothing and the callers' defaults
    // stand.
    if (!NT_SUCCESS(ZwOpenKey(&key_, KEY_READ, &attributes))) key_ = nullptr;
  }
  ~ParametersKey() {
    if (key_ != nullptr) ZwClose(key_);
  }
  ParametersKey(const ParametersKey&) = delete;
  ParametersKey& operator=(const ParametersKey&) = delete;

  // Leaves text untouched when the value is missing or of another type, so callers put the default
  // in first. REG_EXPAND_SZ is taken literally: variables in it are not expanded.
  bool Text(const char* value, std::string& text) {
    const KEY_VALUE_PARTIAL_INFORMATION* info = Query(value);
    if (info == nullptr || (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ)) return false;
    text = Narrow(reinterpret_cast<const WCHAR*>(info->Data), info->DataLength / sizeof(WCHAR));
    return true;
  }

  // Like Text, keeps the caller's default unless the value is a REG_DWORD of exactly four bytes.
  void Number(const char* value, std::uint32_t& number) {
    const KEY_VALUE_PARTIAL_INFORMATION* info = Query(value);
    if (info == nullptr || info->Type != REG_DWORD || info->DataLength != 4) return;
    std::memcpy(&number, info->Data, 4);
  }

 private:
  // The result points into buffer_ and is overwritten by the next Query, so Text and Number copy
  // out what they need at once. A value too large for the buffer yields a non-success status and
  // counts as missing.
  const KEY_VALUE_PARTIAL_INFORMATION* Query(const char* value) {
    if (key_ == nullptr) return nullptr;
    std::wstring wide = Widen(value);
    UNICODE_STRING name = Unicode(&wide[0]);
    ULONG length = 0;
    const NTSTATUS status = ZwQueryValueKey(key_, &name, KeyValuePartialInformation, buffer_,
                                            sizeof buffer_, &length);
    return NT_SUCCESS(status) ? reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer_)
                              : nullptr;
  }

  HANDLE key_ = nullptr;
  // Holds the 12-byte header as well as the data: 1012 bytes are left, or 505 characters and a
  // terminator. The alignment suits the structure that Query reads here.
  alignas(8) UCHAR buffer_[1024];
};

struct Paths {
  std::string outputDirectory, eventFile, traceFile;
};

// False, with the reason, for a value the driver cannot take.
bool ReadSettings(PUNICODE_STRING servicePath, driver::Settings& settings, Paths& paths, std::string& reason) {
  // The paths are read before the clock is checked, so that even a refused Clock value can be
  // reported in the output directory.
  ParametersKey key(servicePath);
  key.Text(driver::VALUE_SCENARIO, settings.scenario);
  key.Text(driver::VALUE_OUTPUT_DIRECTORY, paths.outputDirectory);
  key.Text(driver::VALUE_EVENT_FILE, paths.eventFile);
  key.Text(driver::VALUE_TRACE_FILE, paths.traceFile);
  key.Number(driver::VALUE_TIMING_PERCENT, settings.timingPercent);
  std::string clock = driver::CLOCK_REAL;
  key.Text(driver::VALUE_CLOCK, clock);
  if (clock != driver::CLOCK_REAL && clock != driver::CLOCK_PAUSES) {
    reason = "Clock " + clock + " is neither " + driver::CLOCK_REAL + " nor " + driver::CLOCK_PAUSES;
    return false;
  }
  settings.pacedByPauses = clock == driver::CLOCK_PAUSES;
  // The core collects trace lines only if there is a file to put them in; otherwise nobody would
  // drain them.
  settings.trace = !paths.traceFile.empty();
  return true;
}

// ---- files for the test -------------------------------------------------------

// Writes a file at an NT path, from scratch or at its end.
void WritePath(const std::wstring& path, const void* data, std::size_t length, bool append) {
  std::wstring terminated = path;
  UNICODE_STRING unicode = Unicode(&terminated[0]);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             nullptr, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE file = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE. Appending opens the file or creates it,
  // while writing from scratch empties an existing one, even when length is 0.
  const ACCESS_MASK access = (append ? FILE_APPEND_DATA : GENERIC_WRITE) | SYNCHRONIZE;
  NTSTATUS status = ZwCreateFile(&file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, append ? FILE_OPEN_IF : FILE_OVERWRITE_IF,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    DbgPrint("modem driver: cannot create a file (0x%08lx)\n", status);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Writes at most 1 MiB at a time: 0x280000 bytes go out as 0x100000, 0x100000 and 0x80000.
  while (length > 0) {
    const ULONG piece = length > 0x100000 ? 0x100000 : static_cast<ULONG>(length);
    LARGE_INTEGER endOfFile;
    // This special offset puts each piece at the file's end as it is at that moment, so lines
    // another process has added meanwhile are kept. Without append, the null offset continues from
    // the handle's own position.
    endOfFile.HighPart = -1;
    endOfFile.LowPart = FILE_WRITE_TO_END_OF_FILE;
    status = ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<std::uint8_t*>(bytes),
                         piece, append ? &endOfFile : nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
      DbgPrint("modem driver: cannot write a file (0x%08lx)\n", status);
      break;
    }
    bytes += piece;
    length -= piece;
  }
  ZwClose(file);
}

// Does nothing without an output directory, so callers need not check for one.
void WriteFile(const std::string& name, const void* data, std::size_t length) {
  if (g_outputDirectory == nullptr || g_outputDirectory->empty()) return;
  WritePath(*g_outputDirectory + L"\\" + Widen(name), data, length, false);
}

void WriteText(const std::string& name, const std::string& text) {
  WriteFile(name, text.data(), text.size());
}

// Appends the events not yet written to the event file, which the stand-in
// connection-manager service appends its starts and stops to as well: the
// file then tells the order in which the two saw the program.
void WriteEvents() {
  const std::vector<std::string>& lines = g_core->EventLines();
  std::string text;
  // The position moves on even when there is no event file or the write fails; an event is not
  // offered twice.
  for (; g_eventsWritten < lines.size(); ++g_eventsWritten) text += "device " + lines[g_eventsWritten] + "\n";
  if (!text.empty() && g_eventFile != nullptr && !g_eventFile->empty()) {
    WritePath(*g_eventFile, text.data(), text.size(), true);
  }
}

// Appends the trace lines not yet written; the file was started empty at load.
void WriteTrace() {
  if (g_traceFile == nullptr || g_traceFile->empty()) return;
  const std::string text = g_core->TakeTrace();
  if (!text.empty()) WritePath(*g_traceFile, text.data(), text.size(), true);
}

// A whole update traces some 17 MB: written in pieces, and whenever the
// device closes, so that the file is complete once the program is done.
constexpr std::size_t TRACE_PIECE_BYTES = 1 << 20;

void WriteResults(const std::string& tag) {
  WriteText(tag + "-summary.txt", g_core->Summary());
  WriteText(tag + "-events.txt", g_core->Events());
  const std::vector<std::uint8_t>& flash = g_core->Flash();
  WriteFile(tag + "-flash.bin", flash.data(), flash.size());
}

// ---- dispatch ------------------------------------------------------------------

NTSTATUS Complete(PIRP irp, std::uint32_t error, ULONG_PTR information) {
  // For example, front error 87 becomes 0xC000000D, which is no success, so Information is 0;
  // error 0 becomes status 0 and keeps the given byte count.
  const auto status = static_cast<NTSTATUS>(driver::StatusFor(error));
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returned from the local copy, since the IRP may be gone once IoCompleteRequest has been
  // called.
  return status;
}

NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT, PIRP irp) {
  Guard guard;
  std::uint32_t error = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Whatever Open returns is kept for this file object, and later control and close requests hand
  // it back to the core.
  stack->FileObject->FsContext = reinterpret_cast<PVOID>(g_core->Open(error));
  WriteEvents();
  return Complete(irp, error, 0);
}

NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT, PIRP irp) {
  Guard guard;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  g_core->Close(reinterpret_cast<std::uintptr_t>(stack->FileObject->FsContext));
  stack->FileObject->FsContext = nullptr;
  WriteEvents();
  WriteTrace();
  return Complete(irp, 0, 0);
}

// Needs no Guard, as it touches neither the core nor the files; the core's handle is given up in
// DispatchClose.
NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT, PIRP irp) { return Complete(irp, 0, 0); }

// Runs under the Guard of DispatchControl and must not take its own.
NTSTATUS WriteFilesRequest(PIRP irp, const void* in, ULONG inLength) {
  std::string tag(static_cast<const char*>(in), in != nullptr ? inLength : 0);
  bool plain = !tag.empty() && tag.size() <= driver::MAX_TAG_LENGTH;
  // Only lower-case letters, digits and '-' pass, which keeps dots and path separators out of the
  // file names: "run-2" is taken, "Run.2" gets error 87. No input makes an empty tag, refused
  // likewise.
  for (char c : tag) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!plain) return Complete(irp, 87, 0);
  WriteTrace();
  WriteResults(tag);
  return Complete(irp, 0, 0);
}

NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT, PIRP irp) {
  Guard guard;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // METHOD_BUFFERED: one system buffer carries the input in and the output out.
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  // Answered before the core is asked, so this request does not reach the core's Control.
  if (code == driver::IOCTL_WRITE_FILES) return WriteFilesRequest(irp, buffer, inLength);
  const auto handle = reinterpret_cast<std::uintptr_t>(stack->FileObject->FsContext);
  const std::size_t eventsBefore = g_core->EventCount();
  const std::uint32_t error = g_core->Control(handle, code, buffer, inLength, buffer, outLength);
  // Compares counts so that a request without a new event costs no file access.
  if (g_core->EventCount() != eventsBefore) WriteEvents();
  if (g_core->PendingTraceBytes() >= TRACE_PIECE_BYTES) WriteTrace();
  // A successful request reports the whole output length, the number of bytes the I/O manager
  // copies back to the program.
  return Complete(irp, error, outLength);
}

// Also serves a start that failed halfway: the device is checked and deleting a null pointer does
// nothing. The global destructors come last, after the objects that may still use statics.
void ReleaseAll() {
  if (g_device != nullptr) {
    UNICODE_STRING link = Unicode(LINK_NAME);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_device);
    g_device = nullptr;
  }
  delete g_core;
  g_core = nullptr;
  delete g_outputDirectory;
  g_outputDirectory = nullptr;
  delete g_eventFile;
  g_eventFile = nullptr;
  delete g_traceFile;
  g_traceFile = nullptr;
  RunGlobalDestructors();
}

VOID NTAPI Unload(PDRIVER_OBJECT) {
  {
    // The inner block ends the Guard before ReleaseAll starts.
    Guard guard;
    WriteEvents();
    WriteTrace();
    WriteResults("final");
  }
  ReleaseAll();
}

// The reason is written before ReleaseAll, which deletes the output directory's name. Without a
// directory it reaches the debug output only.
NTSTATUS Fail(const std::string& reason, NTSTATUS status) {
  Report(reason.c_str());
  WriteText("start-failed.txt", reason + "\n");
  ReleaseAll();
  return status;
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING servicePath) {
  // Must come first: there is no startup code to construct the globals that later code may rely
  // on.
  RunGlobalConstructors();
  UNICODE_STRING routine = Unicode(const_cast<PWSTR>(L"KeQuerySystemTime"));
  g_querySystemTime = reinterpret_cast<QuerySystemTime>(MmGetSystemRoutineAddress(&routine));

  driver::Settings settings;
  Paths paths;
  std::string reason;
  const bool settled = ReadSettings(servicePath, settings, paths, reason);
  if (paths.eventFile.empty() && !paths.outputDirectory.empty()) paths.eventFile = paths.outputDirectory + "\\events.txt";
  g_outputDirectory = new std::wstring(NtPath(paths.outputDirectory));
  g_eventFile = new std::wstring(NtPath(paths.eventFile));
  g_traceFile = new std::wstring(NtPath(paths.traceFile));
  g_eventsWritten = 0;
  // Checked only now, because Fail needs the output directory set just above to leave its file.
  if (!settled) return Fail(reason, STATUS_INVALID_PARAMETER);
  if (g_querySystemTime == nullptr) return Fail("KeQuerySystemTime is not exported", STATUS_UNSUCCESSFUL);

  g_core = new driver::DriverCore(NowUs);
  if (!g_core->Start(settings, reason)) return Fail(reason, STATUS_INVALID_PARAMETER);
  // Creates or empties the file, since WriteTrace only appends and would otherwise add to an
  // earlier run's trace.
  if (!g_traceFile->empty()) WritePath(*g_traceFile, "", 0, false);
  const std::vector<std::uint8_t> initial = g_core->InitialFlash();
  WriteFile("initial-flash.bin", initial.data(), initial.size());

  UNICODE_STRING device = Unicode(DEVICE_NAME);
  // FALSE makes the device non-exclusive, so a second open reaches DispatchCreate and the core
  // decides its outcome.
  NTSTATUS status = IoCreateDevice(driverObject, 0, &device, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
  if (!NT_SUCCESS(status)) {
    // Keeps ReleaseAll from deleting a device and link that were not made.
    g_device = nullptr;
    return Fail("IoCreateDevice failed", status);
  }
  UNICODE_STRING link = Unicode(LINK_NAME);
  status = IoCreateSymbolicLink(&link, &device);
  if (!NT_SUCCESS(status)) return Fail("IoCreateSymbolicLink failed", status);
  driverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driverObject->DriverUnload = Unload;
  WriteEvents();
  Report(("playing scenario " + settings.scenario).c_str());
  return STATUS_SUCCESS;
}
