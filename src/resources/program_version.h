// The program's version, in the one place that the caption, the version
// information, the manifest and the release take it from (scripts/release
// names its folder after PROGRAM_VERSION_TEXT). Plain macros in ASCII: the
// resource script, stored in code page 1251, and CMake read this file too.
#pragma once

// As the caption shows it: "Lumo Tarvel Update Utility, Версия 1.1 от ...".
#define PROGRAM_VERSION_TEXT "1.1"

// The version information's four numbers, as Windows shows them in the
// file's properties; the manifest's assemblyIdentity carries the same text.
#define PROGRAM_FILE_VERSION 1, 0, 0, 1
#define PROGRAM_FILE_VERSION_TEXT "1.0.0.1"
