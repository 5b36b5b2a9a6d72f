// The driver's own trace of the requests it receives, in the seam trace's
// format (README): the lines the program's trace has for the device, so that
// a run of the shipped program under Wine reads like a console run.
//
//   open "<path>" -> ok | fail <decimal error>
//   ioctl <code, 8 hex digits> in=<input as hex> out=<output length> -> ok out=<output as hex> | fail <decimal error>
//   close
//
// Portable and without formatting from the C runtime: the kernel driver
// builds its lines with it.
#pragma once

#include <cstdint>
#include <string>

namespace driver {

void TraceOpen(std::string& text, const char* path, std::uint32_t error);
// The head goes in before the request is served: its input and output share
// one buffer.
void TraceIoctlHead(std::string& text, std::uint32_t code, const void* in, std::uint32_t inLength,
                    std::uint32_t outLength);
// error as the program reads it back (0: served).
void TraceIoctlOutcome(std::string& text, std::uint32_t error, const void* out, std::uint32_t outLength);
void TraceClose(std::string& text);

}  // namespace driver
