// Links made from the Unix side under Wine, as the only kind of reparse
// point Wine shows: its CreateSymbolicLinkW makes nothing (and says it did),
// and FSCTL_SET_REPARSE_POINT fails with 50, so neither a junction nor a
// symbolic link can be made through Windows calls. A Unix link to a folder
// reads as a reparse point by its path (FILE_ATTRIBUTE_REPARSE_POINT); a
// link to a file reads as that file everywhere.
#pragma once

#include <string>

// Makes a Unix symbolic link at path (a Windows path, ASCII) that leads to
// target (a Windows path), with /bin/ln, and waits until Wine shows it.
bool PlantUnixLink(const std::wstring& path, const std::wstring& target);

// Removes the link at path itself (never what it leads to), with /bin/rm.
bool RemoveUnixLink(const std::wstring& path);
