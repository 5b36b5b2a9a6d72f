// The few pieces of the C++ runtime that a driver must bring itself. It links
// against ntoskrnl.exe and msvcrt.dll only (a driver that imports kernel32 or
// ntdll is taken for a DLL by Wine), so there is no startup code: the driver
// entry runs the global constructors, the unload the destructors; memory comes
// from msvcrt; and the library's error paths, which would throw, end the
// driver host instead (the model never takes them on purpose).
#include <bits/functexcept.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

extern "C" {
unsigned long __stdcall vDbgPrintEx(unsigned long component, unsigned long level, const char* format,
                                    va_list arguments);
// Start and end markers of the constructor and destructor tables (the PE
// linker script puts them around .ctors and .dtors).
extern void (*__CTOR_LIST__[])();
extern void (*__DTOR_LIST__[])();
}

void RunGlobalConstructors();
void RunGlobalDestructors();

namespace {

constexpr unsigned long IHV_DRIVER_COMPONENT = 77;  // DPFLTR_IHVDRIVER_ID
constexpr unsigned long ERROR_LEVEL = 0;

void (*g_exitFunctions[64])();
std::size_t g_exitCount = 0;

void Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vDbgPrintEx(IHV_DRIVER_COMPONENT, ERROR_LEVEL, format, arguments);
  va_end(arguments);
}

[[noreturn]] void Fatal(const char* what, const char* detail) {
  Print("modem driver: %s %s\n", what, detail != nullptr ? detail : "");
  std::abort();
}

// Table entries between the leading -1 and the closing null.
std::size_t TableLength(void (**table)()) {
  std::size_t n = 0;
  while (table[n + 1] != nullptr) ++n;
  return n;
}

}  // namespace

void RunGlobalConstructors() {
  for (std::size_t i = TableLength(__CTOR_LIST__); i > 0; --i) __CTOR_LIST__[i]();
}

void RunGlobalDestructors() {
  while (g_exitCount > 0) g_exitFunctions[--g_exitCount]();
  const std::size_t n = TableLength(__DTOR_LIST__);
  for (std::size_t i = 1; i <= n; ++i) __DTOR_LIST__[i]();
}

// Destructors of statics register here (there is no runtime to keep them).
extern "C" int atexit(void (*function)()) {
  if (g_exitCount == sizeof g_exitFunctions / sizeof g_exitFunctions[0]) return -1;
  g_exitFunctions[g_exitCount++] = function;
  return 0;
}

// The library's formatted output to a stream ends up here; in a driver it goes
// to the debug output (the driver host's standard error with
// WINEDEBUG=warn+debugstr).
extern "C" int __mingw_vfprintf(FILE*, const char* format, va_list arguments) {
  vDbgPrintEx(IHV_DRIVER_COMPONENT, ERROR_LEVEL, format, arguments);
  return 0;
}

void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) Fatal("out of memory", nullptr);
  return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace std {
void __throw_bad_alloc() { Fatal("bad_alloc", nullptr); }
void __throw_bad_array_new_length() { Fatal("bad_array_new_length", nullptr); }
void __throw_bad_function_call() { Fatal("bad_function_call", nullptr); }
void __throw_length_error(const char* what) { Fatal("length_error", what); }
void __throw_logic_error(const char* what) { Fatal("logic_error", what); }
void __throw_out_of_range(const char* what) { Fatal("out_of_range", what); }
void __throw_out_of_range_fmt(const char* what, ...) { Fatal("out_of_range", what); }
void __throw_invalid_argument(const char* what) { Fatal("invalid_argument", what); }
void __throw_system_error(int) { Fatal("system_error", nullptr); }

// make_shared without RTTI asks this whether a deleter query is its own tag;
// the library's version would bring the library's locks and unwinder along.
bool _Sp_make_shared_tag::_S_eq(const type_info& info) noexcept { return &info == &_S_ti(); }
}  // namespace std
