// The simulated modem as a kernel driver serves it, without the kernel: one
// simulated world with the modem of a named scenario behind the driver front,
// its clock following real time, and what a test wants to know afterwards
// (the flash, the requests, the opens and closes and chip access spans with
// their times, and the pauses the program made between requests).
//
// Portable C++ built without exceptions or RTTI: the kernel glue
// (kernel/modem_driver.cpp) calls it from its dispatch routines, and the
// driver's own tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class Simulator;
}

namespace driver {

// Microseconds of real time; the events carry them, so the kernel glue gives
// the system time (comparable with other processes' clocks).
using ClockUs = std::uint64_t (*)();

struct Settings {
  std::string scenario = "success";
  // The scenario's device timings (erase busy, programming, agent start) in
  // per cent. A driver runs in real time, so it plays them quicker than the
  // simulator's virtual milliseconds: each stays in proportion to the others
  // and to the program's pauses, and a run costs little beyond those pauses.
  std::uint32_t timingPercent = 25;
};

// Scenarios that act on the device's open. Wine neither enforces exclusive
// opens nor lets a driver refuse one, so a driver cannot play them.
bool ScenarioNeedsOpenRefusal(const std::string& name);

// Gaps between requests: below PAUSE_THRESHOLD_US they are the round trip and
// the program's own work; above it, one of the program's sleeps, whose
// prescribed length is the nearest of 2, 100 and 1000 ms.
inline constexpr std::uint64_t PAUSE_THRESHOLD_US = 1000;
std::uint32_t PrescribedPauseMs(std::uint64_t gapUs);

struct PauseBucket {
  std::uint64_t count = 0;
  std::uint64_t measuredUs = 0;
};

struct RequestGroup {
  std::uint64_t count = 0;
  std::uint64_t busyUs = 0;  // time inside the driver
};

class DriverCore {
 public:
  explicit DriverCore(ClockUs now);
  ~DriverCore();
  DriverCore(const DriverCore&) = delete;
  DriverCore& operator=(const DriverCore&) = delete;

  // Builds the modem of the settings' scenario. False, with the reason, for a
  // scenario that does not exist or that a driver cannot play.
  bool Start(const Settings& settings, std::string& reason);

  // The device file opened and closed by a user program. Open gives the
  // front's handle, or 0 and the Windows error code of a refused open.
  std::uintptr_t Open(std::uint32_t& error);
  void Close(std::uintptr_t handle);

  // One device I/O control request: 0, or the Windows error code it fails with.
  std::uint32_t Control(std::uintptr_t handle, std::uint32_t code, const void* in,
                        std::uint32_t inLength, void* out, std::uint32_t outLength);

  // key=value lines: scenario, counts, times, pauses, request groups.
  std::string Summary() const;
  // One line per open, close, begin and end of chip access: "<time us> <what>".
  std::string Events() const;
  std::size_t EventCount() const { return events_.size(); }
  const std::vector<std::uint8_t>& Flash() const;
  std::vector<std::uint8_t> InitialFlash() const;

  std::uint64_t Requests() const;
  const std::map<std::uint32_t, PauseBucket>& Pauses() const { return pauses_; }
  // Keyed by "<kind>.<data length>", as the summary lists them.
  const std::map<std::string, RequestGroup>& Groups() const { return groups_; }

 private:
  void AdvanceClock();
  void Event(const char* what);
  void Account(std::uint32_t code, std::uint32_t inLength, std::uint64_t arrived,
               std::uint64_t left);

  ClockUs now_;
  std::unique_ptr<sim::Simulator> world_;
  std::string scenario_;
  Settings settings_;
  std::uint64_t startUs_ = 0;
  std::vector<std::string> events_;
  std::map<std::uint32_t, PauseBucket> pauses_;
  std::map<std::string, RequestGroup> groups_;
  std::uint64_t firstArrivalUs_ = 0;
  std::uint64_t lastLeaveUs_ = 0;
  std::uint64_t previousLeaveUs_ = 0;  // 0 after an open or close
  std::uint64_t busyUs_ = 0;
  std::uint64_t shortGapsUs_ = 0;
  std::uint64_t failed_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace driver
