// The fault sweep: one representative update per sector case, run once clean
// to map its requests to the stages of the update, then again and again with
// one fault each: a single failed request at every index in turn, and the
// modem unplugged at every index (every request from there on fails). Every
// run is judged by the invariants; the report counts runs, faults by kind and
// stage, violations, and the longest virtual run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "invariants.h"
#include "modem/modem_scenario.h"
#include "scenarios.h"
#include "update_stages.h"

namespace reliability {

struct SweepCase {
  std::string name;      // "4k", "64k", "128k"
  std::string scenario;  // the simulator's named scenario the modem comes from
};
// Small 4 KiB sectors, the default 64 KiB, and large 128 KiB sectors with the
// preserved block (an old header: the geometry comes from the trailer).
const std::vector<SweepCase>& SweepCases();
const SweepCase* FindSweepCase(const std::string& name);

// The smallest image the program accepts keeps a run short (the console
// runner's --image short is the same image).
inline constexpr std::uint32_t SWEEP_IMAGE_LENGTH = sim::SHORT_IMAGE_LENGTH;
// A dead or hung modem may keep the update waiting this long at most.
inline constexpr std::uint64_t FAULT_WAIT_BOUND_MS = 10 * 60 * 1000;

enum class FaultKind : std::uint8_t { Fail, Unplug };
inline constexpr int FAULT_KINDS = 2;
const char* FaultKindName(FaultKind kind);

// The stages of an update, as the simulator's stage map names them.
using Stage = sim::UpdateStage;
inline constexpr int STAGES = sim::UPDATE_STAGES;
inline const char* StageName(Stage stage) { return sim::UpdateStageName(stage); }
// Stages whose every request is a flash read-back of its own piece; the CI
// sweep samples them.
using sim::IsFlashReadStage;

// The error a single failed request gets: realistic driver failures in turn
// (the console runner's --fail-at gives the same by default).
inline std::uint32_t FailureErrorFor(std::uint64_t index) { return sim::RealisticFailureError(index); }

// The clean run of a case, mapped request by request.
struct Baseline {
  SweepCase sweepCase;
  sim::ModemScenario modem;
  std::shared_ptr<const std::vector<std::uint8_t>> image;
  std::shared_ptr<const std::vector<std::uint8_t>> initialFlash;
  ImageLayout layout;
  std::uint64_t elapsedMs = 0;
  std::vector<Stage> stages;           // per request index
  std::vector<std::uint64_t> timeMs;   // per request index, from the run's start
  std::vector<sim::Request> requests;  // the clean run's requests
  std::vector<std::uint32_t> sectors;  // per request index: 1-based sector, 0 outside the sectors
  // Large sectors: the requests from the first erase command of the
  // preserved block's sector to its go word; a fault there may lose the block.
  std::uint64_t preservedWindowFirst = 1, preservedWindowLast = 0;
  std::string problem;  // non-empty when the clean run itself is not sound

  std::uint64_t Requests() const { return stages.size(); }
};
Baseline MakeBaseline(const SweepCase& sweepCase);

// The deterministic image of the sweep.
std::shared_ptr<const std::vector<std::uint8_t>> SweepImage();

struct Coverage {
  bool all = false;              // every index
  std::uint32_t stride = 1;      // otherwise every stride-th index outside the flash reads
  std::uint32_t readSample = 0;  // and this many seeded indices of each flash read stage
  // Nonzero: of the sectors' requests only those of the first and the last
  // edgeSectors sectors and of sectorSample seeded sectors between them.
  std::uint32_t edgeSectors = 0;
  std::uint32_t sectorSample = 0;
  std::uint64_t seed = 7;
};
// Virtual milliseconds as the reports print them: "12.3 s".
std::string Millis(std::uint64_t ms);

// The long sweeps' command-line options of a Coverage (--all, --stride,
// --read-sample, --seed, --edge-sectors, --sector-sample); value() takes the
// option's argument. False when arg is none of them.
bool ParseCoverageOption(const std::string& arg, const std::function<std::string()>& value, Coverage& coverage);
std::vector<std::uint64_t> PlanIndices(const Baseline& baseline, const Coverage& coverage);
std::string DescribeCoverage(const Baseline& baseline, const Coverage& coverage, std::size_t planned);

struct FaultPoint {
  FaultKind kind;
  std::uint64_t index;
};

struct RunVerdict {
  std::vector<std::string> violations;
  std::uint64_t elapsedMs = 0;
};
// log, when given, receives the run's log.
RunVerdict RunFault(const Baseline& baseline, const FaultPoint& fault, std::string* log = nullptr);
// The clean run's request at index, its stage and its time, in one line.
std::string DescribeRequest(const Baseline& baseline, std::uint64_t index);

class SweepReport {
 public:
  void Add(const Baseline& baseline, const FaultPoint& fault, const RunVerdict& verdict);
  void AddCoverage(const std::string& caseName, const std::string& text) { coverage_[caseName] = text; }
  void Merge(const SweepReport& other);

  std::uint64_t Runs() const { return runs_; }
  std::uint64_t ViolatingRuns() const { return violatingRuns_; }
  std::string Text() const;

  // A line-based form, for workers that report to a parent process.
  std::string Serialize() const;
  static SweepReport Parse(const std::string& text);

 private:
  struct Tally {
    std::uint64_t runs[FAULT_KINDS] = {0, 0};
    std::uint64_t violations[FAULT_KINDS] = {0, 0};
  };
  struct Longest {
    std::uint64_t elapsedMs = 0;
    std::string where;
  };
  std::map<std::string, std::map<int, Tally>> tallies_;  // by case, then stage
  std::map<std::string, std::string> coverage_;
  std::uint64_t runs_ = 0;
  std::uint64_t violatingRuns_ = 0;
  Longest longest_;
  std::vector<std::string> samples_;  // the first violations, with their reproduction
};

}  // namespace reliability
