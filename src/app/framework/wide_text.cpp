/*
 * Converts in two calls, the first only measuring; both count the terminating zero, so "" measures
 * 1 and comes out empty, while a failed measurement gives an empty string too.
 */
#include "app/framework/wide_text.h"

#include <windows.h>

namespace {

constexpr UINT CP_CYRILLIC = 1251;

}  // namespace

std::wstring WideFromCp1251(const char* text) {
  const int needed = MultiByteToWideChar(CP_CYRILLIC, 0, text, -1, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_CYRILLIC, 0, text, -1, wide.data(), needed);
  wide.resize(static_cast<std::size_t>(needed - 1));  // the terminating zero
  return wide;
}
