/*
 * Builds the trace text for device requests by appending to a string the caller owns. An ioctl
 * line comes in two halves: the head leaves the line open, and the outcome adds the result and the
 * newline, so nothing else may be appended to that string between the two calls.
 */
#include "request_trace.h"

namespace driver {

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// A null pointer adds no digits whatever the length, so a request without a buffer still gets its
// line.
void AppendHex(std::string& text, const void* data, std::uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::uint32_t i = 0; i < length && bytes != nullptr; ++i) {
    text += HEX_DIGITS[bytes[i] >> 4];
    text += HEX_DIGITS[bytes[i] & 0xF];
  }
}

void AppendQuoted(std::string& text, const char* quoted) {
  text += '"';
  for (const char* p = quoted; p != nullptr && *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // A quote inside the text comes out as \x22, so a bare quote stands only at the two ends.
    if (c >= 0x20 && c < 0x7F && c != '"') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += HEX_DIGITS[c >> 4];
      text += HEX_DIGITS[c & 0xF];
    }
  }
  text += '"';
}

void AppendOutcome(std::string& text, std::uint32_t error) {
  if (error == 0) {
    text += " -> ok";
  } else {
    text += " -> fail ";
    text += std::to_string(error);
  }
}

}  // namespace

void TraceOpen(std::string& text, const char* path, std::uint32_t error) {
  text += "open ";
  AppendQuoted(text, path);
  AppendOutcome(text, error);
  text += '\n';
}

void TraceIoctlHead(std::string& text, std::uint32_t code, const void* in, std::uint32_t inLength,
                    std::uint32_t outLength) {
  text += "ioctl ";
  // Goes from the top digit down and keeps leading zeros: 0x222164 becomes 00222164.
  for (int shift = 28; shift >= 0; shift -= 4) text += HEX_DIGITS[(code >> shift) & 0xF];
  text += " in=";
  AppendHex(text, in, inLength);
  text += " out=";
  text += std::to_string(outLength);
}

void TraceIoctlOutcome(std::string& text, std::uint32_t error, const void* out, std::uint32_t outLength) {
  AppendOutcome(text, error);
  if (error == 0) {
    text += " out=";
    AppendHex(text, out, outLength);
  }
  text += '\n';
}

void TraceClose(std::string& text) { text += "close\n"; }

}  // namespace driver
