// The console runner's command line: which simulated modem, which image, the
// faults the driver injects (so that any run of the fault sweep can be
// replayed, watched and traced), the answer to the program's questions, and
// what to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class FaultPlan;
}

enum class ConsoleImage { StandIn, Short };

struct FailedRequest {
  std::uint64_t index;
  std::uint32_t error;
};

struct ConsoleOptions {
  std::string scenario = "success";
  ConsoleImage image = ConsoleImage::StandIn;
  std::vector<FailedRequest> failures;  // --fail-at, each with its --error
  bool unplug = false;                  // --unplug-at
  std::uint64_t unplugAt = 0;
  std::string tracePath;
  bool realTime = false;
  bool answerYes = false;  // --answer: what the program's questions get ("Нет" without it)
  bool listScenarios = false;
  bool listRequests = false;  // every request of the run, with its stage
  bool listStages = false;    // the index ranges of the run's stages

  bool HasFaults() const { return unplug || !failures.empty(); }
};

inline constexpr char CONSOLE_USAGE[] =
    "usage: lumo_console [--scenario NAME] [--image stand-in|short]\n"
    "                    [--fail-at N [--error CODE]]... [--unplug-at N]\n"
    "                    [--answer yes|no] [--trace FILE] [--realtime]\n"
    "                    [--list | --list-requests | --stages]\n";

// Parses the arguments after the program's name. False, with the reason in
// problem, for a word it does not know or a value it cannot take.
bool ParseConsoleOptions(const std::vector<std::string>& args, ConsoleOptions& options, std::string& problem);

// Gives the driver's fault plan the options' faults.
void ArrangeFaults(const ConsoleOptions& options, sim::FaultPlan& faults);
