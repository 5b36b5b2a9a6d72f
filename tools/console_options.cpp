#include "console_options.h"

#include <cerrno>
#include <cstdlib>

#include "fault_plan.h"

namespace {

// A whole decimal number, nothing before or after it.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& number) {
  // No 64-bit value has more than twenty digits. The digit check below is needed because strtoull
  // would accept leading blanks and a sign.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Overflow shows only in errno, which strtoull doesn't clear: twenty nines pass the length check
  // and fail here.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value > limit) return false;
  number = value;
  return true;
}

}  // namespace

bool ParseConsoleOptions(const std::vector<std::string>& args, ConsoleOptions& options, std::string& problem) {
  bool errorGiven = false;  // for the latest --fail-at
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takesValue = arg == "--scenario" || arg == "--image" || arg == "--trace" || arg == "--fail-at" ||
                            arg == "--error" || arg == "--unplug-at" || arg == "--answer";
    if (takesValue && i + 1 >= args.size()) {
      problem = arg + " needs a value";
      return false;
    }
    const std::string value = takesValue ? args[++i] : std::string();
    std::uint64_t number = 0;
    if (arg == "--scenario") {
      options.scenario = value;
    } else if (arg == "--image") {
      if (value != "stand-in" && value != "short") {
        problem = "--image takes stand-in or short, not \"" + value + "\"";
        return false;
      }
      options.image = value == "short" ? ConsoleImage::Short : ConsoleImage::StandIn;
    } else if (arg == "--answer") {
      if (value != "yes" && value != "no") {
        problem = "--answer takes yes or no, not \"" + value + "\"";
        return false;
      }
      options.answerYes = value == "yes";
    } else if (arg == "--trace") {
      options.tracePath = value;
    } else if (arg == "--fail-at" || arg == "--unplug-at") {
      if (!ParseNumber(value, ~std::uint64_t{0} - 1, number)) {
        problem = arg + " takes a request index (0, 1, 2 ...), not \"" + value + "\"";
        return false;
      }
      if (arg == "--unplug-at") {
        options.unplug = true;
        options.unplugAt = number;
      } else {
        options.failures.push_back({number, sim::RealisticFailureError(number)});
        errorGiven = false;
      }
    } else if (arg == "--error") {
      if (options.failures.empty() || errorGiven) {
        problem = "--error follows the --fail-at it belongs to";
        return false;
      }
      if (!ParseNumber(value, 0xFFFFFFFF, number) || number == 0) {
        problem = "--error takes a Windows error code (1 to 4294967295), not \"" + value + "\"";
        return false;
      }
      options.failures.back().error = static_cast<std::uint32_t>(number);
      errorGiven = true;
    } else if (arg == "--realtime") {
      options.realTime = true;
    } else if (arg == "--list") {
      options.listScenarios = true;
    } else if (arg == "--list-requests") {
      options.listRequests = true;
    } else if (arg == "--stages") {
      options.listStages = true;
    } else {
      problem = "unknown argument \"" + arg + "\"";
      return false;
    }
  }
  if (options.listRequests && options.listStages) {
    problem = "--list-requests and --stages: one list at a time";
    return false;
  }
  return true;
}

void ArrangeFaults(const ConsoleOptions& options, sim::FaultPlan& faults) {
  for (const FailedRequest& failure : options.failures) faults.FailRequest(failure.index, failure.error);
  if (options.unplug) faults.UnplugAt(options.unplugAt);
}
