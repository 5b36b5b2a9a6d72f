/*
 * Stands between callers and another platform table, forwarding calls and reporting them as lines
 * of text. Installing remembers the table in use and puts the wrapper's own in its place; a
 * typical wrapper function then calls the inner one, saves the error it left, builds a line piece
 * by piece in one shared string and hands it to the sink. The save comes before the formatting,
 * because failure lines print the saved code and callers read it later. Return values pass through
 * unchanged. As the string is shared, traced calls must not overlap.
 */
#include "platform/trace_platform.h"

#include <cstdio>
#include <string>

namespace {

const PlatformApi* g_inner = nullptr;
TraceLineSink g_sink = nullptr;
void* g_context = nullptr;
// The line being built. It has to be empty when a traced call starts, which Emit sees to at the
// end of the one before.
std::string g_line;

// The inner side's last error as it stood right after the inner call. What
// the layer does after it (the line's allocations, the sink's file write)
// may change the platform's own error on Windows; the caller reads this one,
// so that it sees what it would see without the layer.
thread_local std::uint32_t t_error = 0;

// The inner call is the argument, so it has finished by the time the body runs, and its error is
// read before anything else can change it. Calls that return nothing use KeepError instead.
template <typename T>
T Kept(T result) {
  t_error = g_inner->lastError();
  return result;
}

void KeepError() { t_error = g_inner->lastError(); }

// The text is valid only during the sink call, so a sink that wants it longer must copy it. A sink
// must not call the platform through this layer either: the line is cleared only afterwards, and
// the new text would be added to it.
void Emit() {
  g_sink(g_line.c_str(), g_context);
  g_line.clear();
}

void Append(const char* text) { g_line += text; }

void AppendNumber(unsigned long long value) { g_line += std::to_string(value); }

// Writes two digits for each byte, high half first, so 0x4f becomes 4f. Null data adds nothing,
// whatever the length.
void AppendHex(const void* data, std::uint32_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < length && bytes != nullptr; ++i) {
    g_line += digits[bytes[i] >> 4];
    g_line += digits[bytes[i] & 0xF];
  }
}

void AppendEscaped(unsigned char c) {
  if (c >= 0x20 && c < 0x7F && c != '"') {
    g_line += static_cast<char>(c);
    return;
  }
  // An escape takes four characters and the terminator, so 8 bytes are enough; a line feed becomes
  // \x0a.
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
  g_line += escaped;
}

// Null and empty text look the same in the trace, both as a pair of quotes. The cast keeps bytes
// above 0x7F from turning negative before they are compared and formatted.
void AppendQuoted(const char* text) {
  g_line += '"';
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) AppendEscaped(static_cast<unsigned char>(*p));
  g_line += '"';
}

// Prints the saved error, so Kept must have run for this call first; otherwise the line would show
// the code of an earlier one.
void AppendOutcome(bool ok) {
  if (ok) {
    Append(" -> ok");
  } else {
    Append(" -> fail ");
    AppendNumber(t_error);
  }
}

DeviceHandle TracedOpenDevice(const char* path) {
  const DeviceHandle handle = Kept(g_inner->openDevice(path));
  Append("open ");
  AppendQuoted(path);
  AppendOutcome(handle != INVALID_DEVICE_HANDLE);
  Emit();
  return handle;
}

bool TracedDeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in,
                           std::uint32_t inLength, void* out, std::uint32_t outLength) {
  char head[32];
  // Pads the code to eight digits, so 0x222004 is written as 00222004. The text takes 18
  // characters of the 32.
  std::snprintf(head, sizeof head, "ioctl %08x in=", static_cast<unsigned>(code));
  Append(head);
  AppendHex(in, inLength);  // before the call: in and out may share a buffer
  Append(" out=");
  AppendNumber(outLength);
  const bool ok = Kept(g_inner->deviceIoControl(device, code, in, inLength, out, outLength));
  AppendOutcome(ok);
  // The call reports no count of bytes written, so the whole output length is dumped. After a
  // failure the buffer is not read.
  if (ok) {
    Append(" out=");
    AppendHex(out, outLength);
  }
  Emit();
  return ok;
}

void TracedCloseDevice(DeviceHandle device) {
  g_inner->closeDevice(device);
  // A close can change the inner error even though it returns nothing, so the error is taken here
  // too.
  KeepError();
  Append("close");
  Emit();
}

std::uint32_t TracedLastError() { return t_error; }

void TracedSleep(std::uint32_t milliseconds) {
  Append("sleep ");
  AppendNumber(milliseconds);
  // The line goes out before the pause, so the sink has it while the thread still waits.
  Emit();
  // A sleep leaves the error alone; taken now, it would be the one the sink
  // left behind.
  g_inner->sleep(milliseconds);
}

// No line: a clock read changes nothing, comes around every pause, and its
// value would make a trace differ from run to run.
std::uint64_t TracedMonotonicMicroseconds() { return g_inner->monotonicMicroseconds(); }

bool TracedFindImage(const unsigned char** data, std::uint32_t* length) {
  // The line for a failed search carries no code, but the error is still saved for a later
  // lastError call.
  const bool ok = Kept(g_inner->findImage(data, length));
  Append("image -> ");
  if (ok) {
    Append("ok length=");
    AppendNumber(*length);
  } else {
    Append("fail");
  }
  Emit();
  return ok;
}

// Shared by the three directory calls. It also emits the line, so its callers must not do so
// again.
void AppendDirectory(const char* name, std::uint32_t capacity, std::uint32_t result,
                     const char* buffer) {
  Append(name);
  Append(" ");
  AppendNumber(capacity);
  Append(" -> ");
  AppendNumber(result);
  Append(" ");
  // Only a nonzero result below capacity means that text was written. With a capacity of 10, a
  // result of 11 is the size needed; the buffer may then hold anything, so an empty text is logged
  // instead.
  const bool written = result != 0 && result < capacity;
  AppendQuoted(written ? buffer : "");
  Emit();
}

std::uint32_t TracedWindowsDirectory(char* buffer, std::uint32_t capacity) {
  const std::uint32_t result = Kept(g_inner->windowsDirectory(buffer, capacity));
  AppendDirectory("windows-dir", capacity, result, buffer);
  return result;
}

std::uint32_t TracedSystemDirectory(char* buffer, std::uint32_t capacity) {
  const std::uint32_t result = Kept(g_inner->systemDirectory(buffer, capacity));
  AppendDirectory("system-dir", capacity, result, buffer);
  return result;
}

bool TracedFileReadable(const char* path) {
  const bool readable = Kept(g_inner->fileReadable(path));
  Append("file-readable ");
  AppendQuoted(path);
  Append(readable ? " -> yes" : " -> no");
  Emit();
  return readable;
}

void* TracedAllocate(std::size_t size) {
  // Saving the error first matters here, as building the line may itself allocate memory.
  void* block = Kept(g_inner->allocate(size));
  Append("allocate ");
  AppendNumber(size);
  Append(block != nullptr ? " -> ok" : " -> fail");
  Emit();
  return block;
}

void TracedRelease(void* block) {
  g_inner->release(block);
  KeepError();
  Append("release");
  Emit();
}

ServiceHandle TracedOpenServiceManager() {
  const ServiceHandle manager = Kept(g_inner->openServiceManager());
  Append("scm-open");
  AppendOutcome(manager != 0);
  Emit();
  return manager;
}

ServiceHandle TracedOpenService(ServiceHandle manager, const char* name) {
  const ServiceHandle service = Kept(g_inner->openService(manager, name));
  Append("service-open ");
  AppendQuoted(name);
  AppendOutcome(service != 0);
  Emit();
  return service;
}

bool TracedStopService(ServiceHandle service) {
  const bool ok = Kept(g_inner->stopService(service));
  Append("service-stop");
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedStartService(ServiceHandle service) {
  const bool ok = Kept(g_inner->startService(service));
  Append("service-start");
  AppendOutcome(ok);
  Emit();
  return ok;
}

void TracedCloseServiceHandle(ServiceHandle handle) {
  g_inner->closeServiceHandle(handle);
  KeepError();
  Append("service-close");
  Emit();
}

std::uint32_t TracedProgramDataFolder(char* buffer, std::uint32_t capacity) {
  const std::uint32_t result = Kept(g_inner->programDataFolder(buffer, capacity));
  AppendDirectory("program-data-dir", capacity, result, buffer);
  return result;
}

bool TracedCreatePrivateFolder(const char* path) {
  const bool ok = Kept(g_inner->createPrivateFolder(path));
  Append("create-private-dir ");
  AppendQuoted(path);
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedCheckPrivateFolder(const char* path) {
  const bool ok = Kept(g_inner->checkPrivateFolder(path));
  Append("check-private-dir ");
  AppendQuoted(path);
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedWriteFileDurably(const char* path, const void* data, std::uint32_t length) {
  const bool ok = Kept(g_inner->writeFileDurably(path, data, length));
  Append("write-file ");
  AppendQuoted(path);
  Append(" length=");
  AppendNumber(length);
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length) {
  const bool ok = Kept(g_inner->readFile(path, buffer, capacity, length));
  Append("read-file ");
  AppendQuoted(path);
  Append(" ");
  AppendNumber(capacity);
  AppendOutcome(ok);
  // length is read only after success, so the trace does not depend on what a failed read leaves
  // in it.
  if (ok) {
    Append(" length=");
    AppendNumber(*length);
  }
  Emit();
  return ok;
}

bool TracedRemoveFile(const char* path) {
  const bool ok = Kept(g_inner->removeFile(path));
  Append("remove-file ");
  AppendQuoted(path);
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedRemoveFolder(const char* path) {
  const bool ok = Kept(g_inner->removeFolder(path));
  Append("remove-dir ");
  AppendQuoted(path);
  AppendOutcome(ok);
  Emit();
  return ok;
}

bool TracedListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length) {
  const bool ok = Kept(g_inner->listFiles(path, names, capacity, length));
  Append("list-files ");
  AppendQuoted(path);
  Append(" ");
  AppendNumber(capacity);
  AppendOutcome(ok);
  if (ok) {
    // The names with their zero bytes, as one quoted text.
    Append(" \"");
    // Runs by length because the names contain zero bytes, at the first of which AppendQuoted
    // would stop. Two names, a.txt and b.txt, take 12 bytes and appear as a.txt\x00b.txt\x00.
    for (std::uint32_t i = 0; i < *length; ++i) AppendEscaped(static_cast<unsigned char>(names[i]));
    Append("\"");
  }
  Emit();
  return ok;
}

// Pads to two digits, so that March 5 reads 03-05. Larger values are written in full.
void AppendTwoDigits(unsigned value) {
  if (value < 10) Append("0");
  AppendNumber(value);
}

bool TracedLocalTime(CalendarTime* time) {
  const bool ok = Kept(g_inner->localTime(time));
  Append("local-time");
  AppendOutcome(ok);
  if (ok) {
    Append(" ");
    AppendNumber(time->year);
    Append("-");
    AppendTwoDigits(time->month);
    Append("-");
    AppendTwoDigits(time->day);
    Append(" ");
    AppendTwoDigits(time->hour);
    Append(":");
    AppendTwoDigits(time->minute);
    Append(":");
    AppendTwoDigits(time->second);
  }
  Emit();
  return ok;
}

bool TracedPowerStatus(PowerStatus* status) {
  const bool ok = Kept(g_inner->powerStatus(status));
  Append("power");
  AppendOutcome(ok);
  if (ok) {
    Append(" ac=");
    // AppendNumber widens its argument to an integer, so a byte-sized field is written as a number
    // such as 255 and not as a character.
    AppendNumber(status->acLine);
    Append(" battery=");
    AppendNumber(status->batteryPercent);
  }
  Emit();
  return ok;
}

// The lastError entry answers from the saved value and does not ask the inner side again. The
// clock entry is the one that emits no line.
const PlatformApi kTraced = {
    .openDevice = TracedOpenDevice,
    .deviceIoControl = TracedDeviceIoControl,
    .closeDevice = TracedCloseDevice,
    .lastError = TracedLastError,
    .sleep = TracedSleep,
    .monotonicMicroseconds = TracedMonotonicMicroseconds,
    .findImage = TracedFindImage,
    .windowsDirectory = TracedWindowsDirectory,
    .systemDirectory = TracedSystemDirectory,
    .fileReadable = TracedFileReadable,
    .allocate = TracedAllocate,
    .release = TracedRelease,
    .openServiceManager = TracedOpenServiceManager,
    .openService = TracedOpenService,
    .stopService = TracedStopService,
    .startService = TracedStartService,
    .closeServiceHandle = TracedCloseServiceHandle,
    .programDataFolder = TracedProgramDataFolder,
    .createPrivateFolder = TracedCreatePrivateFolder,
    .checkPrivateFolder = TracedCheckPrivateFolder,
    .writeFileDurably = TracedWriteFileDurably,
    .readFile = TracedReadFile,
    .removeFile = TracedRemoveFile,
    .removeFolder = TracedRemoveFolder,
    .listFiles = TracedListFiles,
    .localTime = TracedLocalTime,
    .powerStatus = TracedPowerStatus,
};

// The table to put back on removal; null while no layer is installed.
const PlatformApi* g_before = nullptr;

}  // namespace

// The sink must not be null, as Emit calls it without a test, and context must stay usable until
// removal. Remove the layer before installing it again: otherwise the table in use would be the
// wrapper's own, and its functions would call themselves.
void TracePlatformInstall(TraceLineSink sink, void* context) {
  g_before = &Platform();
  g_inner = g_before;
  // Seeds the saved error, so that a lastError call made before any traced call still gets the
  // inner side's value.
  t_error = g_inner->lastError();
  g_sink = sink;
  g_context = context;
  // Comes last, because a traced call needs the inner table and the sink in place.
  PlatformInstall(&kTraced);
}

void TracePlatformRemove() {
  // When the earlier table was the linked side's own, null is passed in place of its address.
  PlatformInstall(g_before == &PlatformLinkedSide() ? nullptr : g_before);
  g_before = nullptr;
}

// context must be an open FILE*. The file is neither flushed nor closed here, so the last lines
// may stay in its buffer until its owner does so.
void TraceToFile(const char* line, void* file) {
  auto* out = static_cast<std::FILE*>(file);
  std::fputs(line, out);
  std::fputc('\n', out);
}
