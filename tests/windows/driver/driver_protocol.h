// What the simulated modem driver and the programs that install, drive and
// measure it agree on: names, the private request, and the kernel status
// values the driver completes requests with so that the user program reads the
// front's Windows error code back from GetLastError. Plain numbers and text:
// shared by the driver, its tool and their tests.
#pragma once

#include <cstdint>

namespace driver {

// The kernel service that loads the driver, and the values of its Parameters
// key that the driver reads at load.
inline constexpr char SERVICE_NAME[] = "SimulatedModemDriver";
inline constexpr char VALUE_SCENARIO[] = "Scenario";                // REG_SZ, default "success"
inline constexpr char VALUE_OUTPUT_DIRECTORY[] = "OutputDirectory";  // REG_SZ, a DOS path
// REG_SZ, a DOS path; default <OutputDirectory>\events.txt. The driver appends
// "device <system time in us> <open|close|begin|end>" lines to it as they happen.
inline constexpr char VALUE_EVENT_FILE[] = "EventFile";
inline constexpr char VALUE_TIMING_PERCENT[] = "TimingPercent";     // REG_DWORD, default 25
// REG_SZ: "real" (default), the modem's timings run in real time at
// TimingPercent; or "pauses", the modem's clock advances only by the pauses
// the program prescribes between its requests, as the console runner's
// virtual clock advances by the program's sleeps: at the scenario's own
// timings the driver then answers request for request as a console run does.
inline constexpr char VALUE_CLOCK[] = "Clock";
inline constexpr char CLOCK_REAL[] = "real";
inline constexpr char CLOCK_PAUSES[] = "pauses";
// REG_SZ, a DOS path; none by default. The driver writes there the trace of
// every open, request and close it receives, in the seam trace's format (its
// open lines name the path the driver's front is opened with: the driver does
// not see the program's). It is complete once the device is closed.
inline constexpr char VALUE_TRACE_FILE[] = "TraceFile";

// A request of the test's own, which the program never sends: write the
// driver's files now, named after the tag given as input (ASCII, at most 32
// characters): <tag>-summary.txt, <tag>-events.txt and <tag>-flash.bin. The
// driver writes them with the tag "final" when it unloads, and the flash as it
// was at power-up as initial-flash.bin when it loads.
inline constexpr std::uint32_t IOCTL_WRITE_FILES = 0x223C00;  // CTL_CODE(0x22, 0xF00, METHOD_BUFFERED, FILE_ANY_ACCESS)
inline constexpr std::uint32_t MAX_TAG_LENGTH = 32;

struct StatusForError {
  std::uint32_t error;   // what the user program should read
  std::uint32_t status;  // what the driver completes the request with
  const char* name;      // the status's name, for the logs
};

inline constexpr StatusForError STATUS_TABLE[] = {
    {1, 0xC0000010u, "STATUS_INVALID_DEVICE_REQUEST"},  // unknown request code
    {5, 0xC0000022u, "STATUS_ACCESS_DENIED"},           // device held by another opener
    {6, 0xC0000008u, "STATUS_INVALID_HANDLE"},          // request on a handle the front did not open
    {21, 0xC00000A3u, "STATUS_DEVICE_NOT_READY"},       // register or memory request outside chip access
    {31, 0xC0000001u, "STATUS_UNSUCCESSFUL"},           // bus error: unmapped or misaligned device address
    {50, 0xC00000BBu, "STATUS_NOT_SUPPORTED"},
    {87, 0xC000000Du, "STATUS_INVALID_PARAMETER"},      // wrong buffer length or layout
    {1167, 0xC000009Du, "STATUS_DEVICE_NOT_CONNECTED"}, // the modem was pulled out
};

inline constexpr std::uint32_t STATUS_SUCCESS_VALUE = 0;
inline constexpr std::uint32_t STATUS_UNSUCCESSFUL_VALUE = 0xC0000001u;

// The status for a front error; 0 for 0, STATUS_UNSUCCESSFUL for a code the
// table does not know.
constexpr std::uint32_t StatusFor(std::uint32_t error) {
  if (error == 0) return STATUS_SUCCESS_VALUE;
  for (const StatusForError& entry : STATUS_TABLE) {
    if (entry.error == error) return entry.status;
  }
  return STATUS_UNSUCCESSFUL_VALUE;
}

// The Windows error code a user program reads back (GetLastError) from a
// request the driver completes for a front error.
constexpr std::uint32_t ErrorReadBack(std::uint32_t error) {
  if (error == 0) return 0;
  for (const StatusForError& entry : STATUS_TABLE) {
    if (entry.error == error) return entry.error;
  }
  return 31;  // STATUS_UNSUCCESSFUL reads back as ERROR_GEN_FAILURE
}

}  // namespace driver
