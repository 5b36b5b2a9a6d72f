// The recovery sweep: an update interrupted at every point, then the program
// run again, which must finish it. Over the fault sweep's three cases:
// - kill: the program dies at a call at the seam (every call of the clean
//   run: each device request, and each host call between them); the modem
//   goes on with what it was doing, and is then replugged;
// - crash: the PC goes down there: the program dies and the modem loses its
//   power at the same moment (an erase or a programming stops part-way);
// - unplug: the modem is pulled out as request i reaches it (its power goes
//   with it), the program goes on to its end, and the modem is replugged;
// - fail: request i fails once, the program goes on to its end, and runs
//   again with the modem as it is (replugged only when the run told the user
//   to replug it).
// The second run starts as a fresh process with the same host (its files and
// services as the first run left them). It must report success, and leave
// the image's layout and the original preserved block in the flash, nothing
// else changed from before the first run.
//
// A kill leaves what the flash, the agent's command and the host hold at
// that moment; between two changes of them every kill leaves the same state.
// One clean run records them at every call, and the sweep runs one pair per
// stretch of equal state, at its first and at its last call, and checks that
// both leave the same state. A second run is determined by the state it
// starts from (the flash's bytes, the host), so unplugged first runs that
// leave the same state share one second run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "update_run.h"

namespace reliability {

enum class Interruption : std::uint8_t { Kill, Crash, Unplug, Fail };
inline constexpr int INTERRUPTIONS = 4;
const char* InterruptionName(Interruption kind);
bool ParseInterruption(const std::string& name, Interruption& kind);
// Kill and crash are aimed at calls, unplug and fail at requests.
inline bool AimedAtCalls(Interruption kind) { return kind == Interruption::Kill || kind == Interruption::Crash; }

// The line that tells the user what to do after a failed run that touched
// the flash (replug the modem and run again); null while the program has none.
const char* RecoveryAdviceLine();

// Consecutive calls of the clean run at which a kill leaves the same state.
struct KillStretch {
  std::uint64_t first;
  std::uint64_t last;
};

struct RecoveryBaseline {
  Baseline clean;
  std::vector<CallPoint> calls;  // every counted call of the clean run
  std::vector<KillStretch> stretches[2];  // kill, crash
  // Large sectors: the last request of the first sector; the modem's power
  // cut up to there may take the preserved block with it.
  std::uint64_t firstSectorLast = 0;

  std::uint64_t Requests() const { return clean.Requests(); }
  // The request a call makes or comes before (the clean run's count at the end).
  std::uint64_t RequestOfCall(std::uint64_t call) const;
  bool CallIsRequest(std::uint64_t call) const;
  Stage StageOf(Interruption kind, std::uint64_t point) const;
};
RecoveryBaseline MakeRecoveryBaseline(const SweepCase& sweepCase);

struct PairVerdict {
  std::vector<std::string> first;   // the first run's own invariants
  std::vector<std::string> pair;    // the second run's and the pair's
  std::vector<std::string> advice;  // the user's line, judged apart
  bool adviceChecked = false;
  std::uint64_t firstMs = 0, secondMs = 0;
  std::uint64_t state = 0;  // what the second run started from
  bool sharedSecondRun = false;
  bool replugged = false;  // before the second run
  std::string firstLog, secondLog;

};

// Second runs already made, by the state they started from.
using SecondRunCache = std::map<std::uint64_t, PairVerdict>;

// point: the call (kill, crash) or the request (unplug, fail). cache: second
// runs to share, for a replugged modem only (its state is its flash and the
// host; without a replug the modem's RAM and registers count too).
PairVerdict RunPair(const RecoveryBaseline& baseline, Interruption kind, std::uint64_t point,
                    SecondRunCache* cache = nullptr);

// One unit of the sweep's work: a stretch of kill points, or one request.
struct RecoveryItem {
  Interruption kind;
  std::uint64_t first;
  std::uint64_t last;  // == first for unplug and fail
};
std::vector<RecoveryItem> PlanRecovery(const RecoveryBaseline& baseline, Interruption kind, const Coverage& coverage);

// "; <kind>: what the items cover", for the report's line of the case.
std::string DescribeRecoveryPlan(const RecoveryBaseline& baseline, Interruption kind,
                                 const std::vector<RecoveryItem>& items, const Coverage& coverage);

class RecoveryReport {
 public:
  // Runs the item (one or two pairs) and adds its verdict for every point in it.
  void Run(const RecoveryBaseline& baseline, const RecoveryItem& item, SecondRunCache* cache);
  void AddCoverage(const std::string& caseName, const std::string& text) { coverage_[caseName] += text; }
  void Merge(const RecoveryReport& other);

  std::uint64_t Points() const { return points_; }
  std::uint64_t ViolatingPoints() const { return violatingPoints_; }
  std::uint64_t AdviceViolations() const { return adviceViolations_; }
  std::string Text() const;
  std::string Serialize() const;
  static RecoveryReport Parse(const std::string& text);

 private:
  void Add(const RecoveryBaseline& baseline, const RecoveryItem& item, const std::vector<PairVerdict>& verdicts,
           const std::vector<std::uint64_t>& points);
  struct Tally {
    std::uint64_t points[INTERRUPTIONS] = {};
    std::uint64_t violations[INTERRUPTIONS] = {};
  };
  std::map<std::string, std::map<int, Tally>> tallies_;  // by case, then stage
  std::map<std::string, std::uint64_t> invariants_;      // "<kind> <invariant>" -> points
  std::map<std::string, std::string> coverage_;
  std::uint64_t points_ = 0, violatingPoints_ = 0;
  std::uint64_t firstRuns_ = 0, secondRuns_ = 0, sharedSecondRuns_ = 0;
  std::uint64_t adviceChecked_ = 0, adviceViolations_ = 0;
  std::uint64_t failReplugs_ = 0;  // fail pairs whose first run told the user to replug
  std::uint64_t longestFirstMs_ = 0, longestSecondMs_ = 0;
  std::string longestWhere_;
  std::vector<std::string> samples_;
};

// The pair at one point, told in full: the verdicts and both logs.
std::string ShowPair(const RecoveryBaseline& baseline, Interruption kind, std::uint64_t point);

}  // namespace reliability
