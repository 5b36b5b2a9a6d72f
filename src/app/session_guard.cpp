/*
 * Wraps the system's calls for staying awake and for explaining a blocked shutdown. The two
 * shutdown entries are looked up in user32 at run time, so the program doesn't need them in order
 * to start.
 */
#include "app/session_guard.h"

#include "app/system_library.h"
#include "app/framework/wide_text.h"

namespace {

using ReasonCreateEntry = BOOL(WINAPI*)(HWND, LPCWSTR);
using ReasonDestroyEntry = BOOL(WINAPI*)(HWND);

// The cast is unchecked: Entry must match the real function's parameters and calling convention. A
// missing entry stays null, which callers test.
template <typename Entry>
Entry User32Entry(const char* name) {
  const FARPROC entry = FindSystemEntry(L"user32.dll", name);
  // void(*)() converts to any function pointer type without a cast warning.
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

void KeepSystemAwake(bool on) {
  // ES_CONTINUOUS makes the request last until the next such call; alone, it clears the earlier
  // one. The display may still turn off.
  SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

void ShowShutdownBlockReason(HWND window, const char* reason) {
  const auto create = User32Entry<ReasonCreateEntry>("ShutdownBlockReasonCreate");
  if (create != nullptr) create(window, WideFromCp1251(reason).c_str());
}

void RemoveShutdownBlockReason(HWND window) {
  const auto destroy = User32Entry<ReasonDestroyEntry>("ShutdownBlockReasonDestroy");
  if (destroy != nullptr) destroy(window);
}
