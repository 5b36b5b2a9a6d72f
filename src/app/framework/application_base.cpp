/*
 * Runs the program as two virtual steps, the second giving the exit code, and shows string-table
 * texts under the executable's bare name.
 */
#include "app/framework/application_base.h"

#include <windows.h>

int ApplicationBase::Run() {
  InitInstance();
  return ExitInstance();
}

std::wstring ApplicationBase::ApplicationName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that fills the buffer has been cut short, so it counts as a failure.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring name(path, length);
  const std::size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  return name;
}

int ApplicationBase::ShowStringBox(unsigned stringId, unsigned type) {
  const wchar_t* text = nullptr;
  // Length 0 asks for a read-only pointer into the resource itself.
  const int length = LoadStringW(GetModuleHandleW(nullptr), stringId, reinterpret_cast<LPWSTR>(&text), 0);
  // Strings in the resource are not null-terminated; the length marks the end.
  const std::wstring message = length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
  return ::MessageBoxW(nullptr, message.c_str(), ApplicationName().c_str(), type);
}
