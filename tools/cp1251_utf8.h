// The program's texts are code page 1251; a terminal wants UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string Cp1251ToUtf8(std::string_view text);
