// The automation's verdicts: one line per check, "ok  " or "FAIL" and what
// was checked, on stdout as the checks run, so that a run that hangs still
// shows how far it came; the program's exit code is the number that failed.
#pragma once

#include <string>

// Prints the check's line and counts a failure; returns holds.
bool Check(bool holds, const std::string& what);
// The checks that failed so far.
int FailedChecks();
