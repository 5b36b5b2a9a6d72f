// The Windows side of the seam's entries for the program's own files: UTF-8
// paths in the seam, UTF-16 at the wide calls; never following a reparse
// point at the path's last element or at the folder that holds a file; a
// folder for administrators alone. platform.h states the contract of each.
#pragma once

#include <cstdint>

std::uint32_t Win32ProgramDataFolder(char* buffer, std::uint32_t capacity);
bool Win32CreatePrivateFolder(const char* path);
bool Win32CheckPrivateFolder(const char* path);
bool Win32WriteFileDurably(const char* path, const void* data, std::uint32_t length);
bool Win32ReadFile(const char* path, void* buffer, std::uint32_t capacity, std::uint32_t* length);
bool Win32RemoveFile(const char* path);
bool Win32RemoveFolder(const char* path);
bool Win32ListFiles(const char* path, char* names, std::uint32_t capacity, std::uint32_t* length);
