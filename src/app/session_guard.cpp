/*
 * Holds off sleep and shutdown through Windows calls. The shutdown-reason entries are looked up in
 * user32 at each call, so the program still starts on a Windows without them.
 */
#include "app/session_guard.h"

#include "app/system_library.h"
#include "app/framework/wide_text.h"

namespace {

using ReasonCreateEntry = BOOL(WINAPI*)(HWND, LPCWSTR);
using ReasonDestroyEntry = BOOL(WINAPI*)(HWND);

}  // namespace

void SystemSessionGuard::KeepSystemAwake(bool on) {
  // ES_CONTINUOUS makes the request last beyond this call; given alone, it withdraws the earlier
  // one.
  SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

void SystemSessionGuard::ShowShutdownBlockReason(HWND window, const char* reason) {
  const auto create = EntryAs<ReasonCreateEntry>(FindSystemEntry(L"user32.dll", "ShutdownBlockReasonCreate"));
  if (create != nullptr) create(window, WideFromCp1251(reason).c_str());
}

void SystemSessionGuard::RemoveShutdownBlockReason(HWND window) {
  const auto destroy = EntryAs<ReasonDestroyEntry>(FindSystemEntry(L"user32.dll", "ShutdownBlockReasonDestroy"));
  if (destroy != nullptr) destroy(window);
}

SessionGuard& SystemSessionGuard::Instance() {
  static SystemSessionGuard guard;
  return guard;
}
