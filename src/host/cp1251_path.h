// The program's own paths are UTF-8 (the system's folders may hold any
// character); its log is code page 1251. A path the log names is converted
// here, and a character code page 1251 does not have shows as '?'.
#pragma once

#include <cstddef>

// Writes utf8 converted to code page 1251 into out (capacity bytes with the
// terminating zero), cut where it does not fit; a byte sequence that is not
// UTF-8 counts as one character that code page 1251 does not have.
void Cp1251FromUtf8(const char* utf8, char* out, std::size_t capacity);
