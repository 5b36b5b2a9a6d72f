#include "host/cp1251_path.h"

#include <cstdint>

namespace {

// Code points of the bytes 0x80 to 0xBF in code page 1251 (0x98 has none);
// 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr char16_t kUpperQuarter[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFF, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

constexpr unsigned NO_CHARACTER = 0x18;  // the byte 0x98
constexpr char UNKNOWN = '?';

char ByteOf(char32_t c) {
  if (c < 0x80) return static_cast<char>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<char>(0xC0 + (c - 0x0410));
  for (unsigned i = 0; i < 64; ++i)
    if (i != NO_CHARACTER && kUpperQuarter[i] == c) return static_cast<char>(0x80 + i);
  return UNKNOWN;
}

// The code point at text, and its length in bytes; 0xFFFFFFFF for a
// sequence that is not UTF-8 (one byte long).
char32_t Decode(const unsigned char* text, std::size_t* length) {
  const unsigned char lead = text[0];
  *length = 1;
  if (lead < 0x80) return lead;
  const std::size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || lead >= 0xF8) return 0xFFFFFFFF;
  char32_t c = lead & (0x3F >> extra);
  for (std::size_t i = 1; i <= extra; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0xFFFFFFFF;  // a terminator ends it here too
    c = c << 6 | (text[i] & 0x3F);
  }
  *length = extra + 1;
  return c;
}

}  // namespace

void Cp1251FromUtf8(const char* utf8, char* out, std::size_t capacity) {
  if (capacity == 0) return;
  const auto* text = reinterpret_cast<const unsigned char*>(utf8);
  std::size_t written = 0;
  while (*text != 0 && written + 1 < capacity) {
    std::size_t length = 0;
    out[written++] = ByteOf(Decode(text, &length));
    text += length;
  }
  out[written] = '\0';
}
