// A wrapper over any side of the platform seam that writes one line per call,
// in call order. The format is stable (the README documents it):
//
//   open "<path as passed>" -> ok | fail <decimal error>
//   ioctl <code, 8 hex digits> in=<input bytes as hex> out=<output length> -> ok out=<output bytes as hex> | fail <decimal error>
//   close
//   sleep <decimal ms>
//   image -> ok length=<decimal> | fail
//   windows-dir <capacity> -> <result> "<text>"
//   system-dir <capacity> -> <result> "<text>"
//   file-readable "<path>" -> yes | no
//   allocate <decimal size> -> ok | fail
//   release
//   scm-open -> ok | fail <decimal error>
//   service-open "<name>" -> ok | fail <decimal error>
//   service-stop -> ok | fail <decimal error>
//   service-start -> ok | fail <decimal error>
//   service-close
//   local-data-dir <capacity> -> <result> "<text>"
//   create-dir "<path>" -> ok | fail <decimal error>
//   write-file "<path>" length=<decimal> -> ok | fail <decimal error>
//   read-file "<path>" <capacity> -> ok length=<decimal> | fail <decimal error>
//   remove-file "<path>" -> ok | fail <decimal error>
//   remove-dir "<path>" -> ok | fail <decimal error>
//   list-files "<path>" <capacity> -> ok "<names, each ending in \x00>" | fail <decimal error>
//   power -> ok ac=<0 offline, 1 online, 255 unknown> battery=<percent, 255 unknown> | fail <decimal error>
//
// Hex is lowercase without 0x; in quoted text, bytes outside printable ASCII
// and the double quote are written as \xNN (a backslash stands as itself).
//
// lastError() through the layer is the inner side's error as it stood right
// after the last call, whatever the layer and its sink did since (on Windows
// a file write may change the thread's error).
// The clock (monotonicMicroseconds) is passed through without a line.
#pragma once

#include "platform/platform.h"

// Receives each finished line, without its line break.
using TraceLineSink = void (*)(const char* line, void* context);

// Wraps the table in use now and installs the wrapper. Lines go to sink.
void TracePlatformInstall(TraceLineSink sink, void* context);

// Puts back the table that was in use before TracePlatformInstall.
void TracePlatformRemove();

// A sink that writes each line and a line break to the FILE* given as context.
void TraceToFile(const char* line, void* file);
