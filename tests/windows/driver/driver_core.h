// The simulated modem as a kernel driver serves it, without the kernel: one
// simulated world with the modem of a named scenario behind the driver front,
// its clock following real time (or the program's pauses), the trace of the
// requests on demand, and what a test wants to know afterwards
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

#include "fault_plan.h"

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
  // The modem's clock advances by the program's prescribed pauses between
  // requests instead of real time, at the scenario's own timings.
  bool pacedByPauses = false;
  // Keep the trace of the requests (TakeTrace hands it out).
  bool trace = false;
};

// Scenarios that act on the device's open. Wine neither enforces exclusive
// opens nor lets a driver refuse one, so a driver cannot play them.
bool ScenarioNeedsOpenRefusal(const std::string& name);

// A request as the pause rules look at it.
struct SeenRequest {
  sim::RequestKind kind;
  std::uint32_t address;
  std::uint32_t value;  // the word written, or read
};

// The pause in ms that the program prescribes between two requests that follow
// each other, told by the requests themselves, or 0 for none: 2 ms after the
// chip control write and after each step of the flash unprotect, 100 ms after
// an erase command and in every erase, ready and status poll, 1000 ms in every
// completion poll (the polls' sleeps come before the crash test's first read).
std::uint32_t PrescribedPauseMs(const SeenRequest& before, const SeenRequest& after);

// A gap of at least this long that no rule explains is counted apart: the
// program's own work, or the machine's.
inline constexpr std::uint64_t LONG_GAP_US = 1000;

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

  // The trace lines written since the last call, in the seam trace's format
  // (request_trace.h); empty unless the settings ask for a trace.
  std::string TakeTrace();
  std::size_t PendingTraceBytes() const { return trace_.size(); }

  // key=value lines: scenario, counts, times, pauses, request groups.
  std::string Summary() const;
  // One line per open, close, begin and end of chip access: "<time us> <what>".
  std::string Events() const;
  const std::vector<std::string>& EventLines() const { return events_; }
  std::size_t EventCount() const { return events_.size(); }
  const std::vector<std::uint8_t>& Flash() const;
  std::vector<std::uint8_t> InitialFlash() const;

  std::uint64_t Requests() const;
  const std::map<std::uint32_t, PauseBucket>& Pauses() const { return pauses_; }
  // Gaps that no pause explains: below LONG_GAP_US, and the longer ones.
  const PauseBucket& ShortGaps() const { return shortGaps_; }
  const PauseBucket& LongGaps() const { return longGaps_; }
  // Every gap between requests, by the upper bound of its class in us.
  const std::map<std::uint64_t, PauseBucket>& Gaps() const { return gaps_; }
  // Keyed by "<kind>.<data length>", as the summary lists them.
  const std::map<std::string, RequestGroup>& Groups() const { return groups_; }

 private:
  void AdvanceClock();
  void AdvanceByPause(std::uint32_t code, const void* in, std::uint32_t inLength);
  void Event(const char* what);
  void Account(std::uint32_t code, std::uint32_t inLength, std::uint64_t arrived,
               std::uint64_t left);
  void AccountGap(const SeenRequest& request, std::uint64_t arrived);

  ClockUs now_;
  std::unique_ptr<sim::Simulator> world_;
  std::string scenario_;
  Settings settings_;
  std::uint64_t startUs_ = 0;
  std::vector<std::string> events_;
  std::map<std::uint32_t, PauseBucket> pauses_;
  std::map<std::uint64_t, PauseBucket> gaps_;
  std::map<std::string, RequestGroup> groups_;
  std::uint64_t firstArrivalUs_ = 0;
  std::uint64_t lastLeaveUs_ = 0;
  std::uint64_t previousLeaveUs_ = 0;  // 0 after an open or close
  std::uint64_t busyUs_ = 0;
  PauseBucket shortGaps_;
  PauseBucket longGaps_;
  bool havePrevious_ = false;
  SeenRequest previous_{};
  std::string trace_;
  std::uint64_t failed_ = 0;
  std::uint64_t served_ = 0;
};

}  // namespace driver
