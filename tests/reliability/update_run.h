// One whole update, RunUpdate from its first progress post to its last
// clean-up, against a simulated modem, with what the reliability checks need
// to judge it afterwards: the log, the virtual time it took, and what the seam
// saw of the device handle and of the chip access requests.
//
// The seam is wrapped for the run: the wrapper stops a run that has lost all
// bounds (far more virtual time or requests than any update needs) by
// unwinding out of RunUpdate, so that a hang becomes a finding instead of a
// test that never ends; and it lets a test change what the device answers to
// a register read (the fuzzer's device answers).
//
// A run can also end as a killed program's does: at a chosen call at the
// seam the wrapper throws instead of making the call, RunUpdate unwinds
// without a clean-up (the engine holds nothing but module state, which
// EndProcess gives back as the end of a process does), and the world is
// left as the dead program left it, for a second run in it.
//
// The engine keeps module state, so one run exists at a time in a process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"

namespace reliability {

// The log's verdict and error marker, as the program writes them.
extern const char SUCCESS_TEXT[];
extern const char ERROR_MARK[];

struct AccessRequest {
  bool begin;  // false: an end request
  bool ok;
};

// What the seam saw of the device during the run.
struct SeamRecord {
  int opens = 0;        // successful opens
  int closes = 0;       // closes of an open handle
  int strayCloses = 0;  // closes of a handle that was not open
  std::vector<AccessRequest> access;
  std::uint64_t requests = 0;
  std::uint64_t sleeps = 0;
};

inline constexpr std::uint64_t NEVER_IN_RUN = ~std::uint64_t{0};

// Counted calls at the seam: every entry but sleep, lastError and the clock,
// which change nothing (a device request is one call). These are the points
// at which a program can die.
struct CallPoint {
  std::uint64_t call;         // counted from 0
  std::uint64_t requests;     // device requests made before it
  std::uint64_t hostChanges;  // calls before it that changed what a later run finds on the host
};

struct RunSetup {
  sim::ModemScenario modem;
  // The chip's content at power-up when the caller has it already (as the
  // scenario builds it): copied in instead of built again, which is most of
  // the cost of a run.
  std::shared_ptr<const std::vector<std::uint8_t>> initialFlash;
  std::shared_ptr<const std::vector<std::uint8_t>> image;
  // Called once the world is built, before the run: faults, host changes.
  std::function<void(sim::Simulator&)> arrange;
  // A successful register read at address delivered value; the hook may
  // change it. Null: the device's own answers.
  std::function<void(std::uint32_t address, std::uint32_t& value)> wordAnswer;
  // The run is stopped as runaway beyond these.
  std::uint64_t runawayMs = 24ull * 3600 * 1000;
  std::uint64_t runawayRequests = 20'000'000;
  // Keep the driver's request log (the clean runs that map the stages do).
  bool recordRequests = false;
  // Virtual time the device is given after the run to finish what it was
  // doing (a sector the agent was still programming), before it is judged.
  std::uint64_t settleMs = 60'000;
  // The program dies as it makes this counted call: the call is not made,
  // nothing after it runs.
  std::uint64_t killAtCall = NEVER_IN_RUN;
  // The modem loses its power as this request (counted from 0) reaches the
  // driver (sim::Modem::CutPower); the fault plan's unplug makes the driver
  // fail it and every later one.
  std::uint64_t powerCutAtRequest = NEVER_IN_RUN;
  // Called before every counted call, before the kill can strike it.
  std::function<void(const CallPoint&)> beforeCall;
  // The user's answer to every question the run asks ("Нет" is the
  // program's default, as without a dialog).
  bool answerYes = false;
};

struct RunOutcome {
  bool returned = false;  // false: stopped as runaway, or killed
  bool killed = false;
  std::uint64_t calls = 0;            // counted calls made
  std::uint64_t hostChanges = 0;      // of them, those that changed the host for a later run
  std::uint64_t callsAfterKill = 0;   // calls the unwinding tried to make: none may
  std::uint64_t flashChanges = 0;     // changes of the flash array during the run
  int result = -1;
  std::uint64_t elapsedMs = 0;
  std::string log;
  std::vector<std::string> lines;
  std::vector<std::string> questions;  // as the run asked them
  SeamRecord seam;

  bool LoggedSuccess() const;
  bool LoggedError() const;
};

class UpdateRun {
 public:
  explicit UpdateRun(const RunSetup& setup);
  // A run in a world an earlier run left: the same host, the modem as it is
  // (ReplugModem first for a replugged one), the program started afresh.
  UpdateRun(const RunSetup& setup, std::unique_ptr<sim::Simulator> world);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  const RunOutcome& Execute();

  sim::Simulator& World() { return *world_; }
  const sim::Simulator& World() const { return *world_; }
  const RunOutcome& Outcome() const { return outcome_; }
  const RunSetup& Setup() const { return setup_; }

  // The program's process ends (after Execute): what it still held, memory
  // and service manager handles, goes back to the host as at the end of a
  // process, and the world is handed on.
  std::unique_ptr<sim::Simulator> EndProcess();

 private:
  class LogSink;
  RunSetup setup_;
  std::unique_ptr<sim::Simulator> world_;
  std::unique_ptr<LogSink> sink_;
  RunOutcome outcome_;
};

}  // namespace reliability
