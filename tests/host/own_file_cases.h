// The seam's entries for the program's own files, as one table of calls with
// their results and error codes, run the same way against the simulated host
// (host_tests) and against Wine's real files (host_win32_tests): the
// simulator must answer with the numbers Windows does.
#pragma once

#include <string>

// Runs every case in a folder it creates under base (an existing folder, UTF-8)
// and removes again; failures are reported through GoogleTest.
void CheckOwnFileEntries(const std::string& base);
