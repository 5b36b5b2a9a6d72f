// The program's texts are code page 1251 bytes; windows, buttons and message
// boxes get them as UTF-16 through the wide API, so they read right whatever
// the system's ANSI code page is.
#pragma once

#include <string>

std::wstring WideFromCp1251(const char* text);
