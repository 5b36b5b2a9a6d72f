// Requests to the simulated modem driver from a user program, as the updater
// makes them (CreateFileA on its device path, DeviceIoControl): the error codes
// the program reads back, the driver's private request for its files, and a
// raw loop that replays an update's requests without the program around them.
#pragma once

#include <string>

namespace tool {

// Sends requests the driver must refuse, and the ones it must serve, and
// compares the error codes (and the preset output word of a failed read) with
// what the program relies on. Prints one line per case; nonzero on a mismatch.
int ProbeErrorCodes();

// Asks the driver to write <tag>-summary.txt, <tag>-events.txt, <tag>-flash.bin.
int RequestFiles(const std::string& tag);

// Replays the request groups of a driver summary (group.<kind>.<length>=<count>
// <us>) against harmless device memory, timing each group; prints one line per
// group and the totals as key=value lines.
int ReplayGroups(const std::string& summaryPath);

}  // namespace tool
