// The long fault sweep: every request index of every case, a failed request
// and an unplugged modem at each, spread over worker processes; prints the
// report and exits non-zero on any violation.
//
//   fault_sweep [--all | --stride N] [--read-sample N] [--seed N] [--case NAME]...
//               [--edge-sectors N --sector-sample N]
//               [--kind fail|unplug] [--jobs N] [--from I] [--to I]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "sweep_workers.h"

using namespace reliability;

namespace {

// Parse fills this once and the rest of the program only reads it. from and to are inclusive
// limits on request indices, applied after the coverage plan has chosen its indices.
struct Options {
  Coverage coverage;
  std::vector<std::string> cases;
  std::vector<FaultKind> kinds = {FaultKind::Fail, FaultKind::Unplug};
  int jobs = 1;
  std::uint64_t from = 0;
  // The largest 64-bit value stands for no upper limit; main compares against it to decide whether
  // the report mentions a range.
  std::uint64_t to = ~std::uint64_t{0};
  bool show = false;  // one run, told in full
  std::uint64_t showIndex = 0;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: fault_sweep [--all | --stride N] [--read-sample N] [--seed N] [--case 4k|64k|128k]...\n"
               "                   [--edge-sectors N --sector-sample N]\n"
               "                   [--kind fail|unplug] [--jobs N] [--from I] [--to I]\n"
               "       fault_sweep --case NAME --kind fail|unplug --show I   (one run: the request, the verdict, the log)\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  // Set before the arguments are read, so --read-sample can still override it; Coverage itself
  // defaults to 0.
  o.coverage.readSample = 256;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps the loop's own i onto the argument, so the loop's ++i then passes over it: for "--jobs
    // 4" the 4 is consumed here and never looked at as an option. A missing argument ends in
    // Usage, which does not return.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (ParseCoverageOption(arg, value, o.coverage)) continue;
    if (arg == "--case") o.cases.push_back(value());
    else if (arg == "--kind") {
      const std::string k = value();
      if (k != "fail" && k != "unplug") Usage();
      // Replaces the default pair rather than adding to it, so the last --kind given wins.
      o.kinds = {k == "fail" ? FaultKind::Fail : FaultKind::Unplug};
    } else if (arg == "--jobs") o.jobs = std::max(1, std::stoi(value()));
    else if (arg == "--from") o.from = std::stoull(value());
    else if (arg == "--to") o.to = std::stoull(value());
    else if (arg == "--show") {
      o.show = true;
      o.showIndex = std::stoull(value());
    }
    else Usage();
  }
  if (o.coverage.stride == 0) Usage();
  if (o.cases.empty())
    for (const SweepCase& c : SweepCases()) o.cases.push_back(c.name);
  return o;
}

// Runs the points with index % jobs == worker and returns their report.
SweepReport Work(const Baseline& baseline, const std::vector<FaultPoint>& points, int worker, int jobs) {
  SweepReport report;
  // The step runs over positions in points, not request indices: with 3 jobs and 8 points, worker
  // 1 takes positions 1, 4 and 7. The workers' shares are disjoint and together cover the list. A
  // worker numbered past the end returns an empty report.
  for (std::size_t i = static_cast<std::size_t>(worker); i < points.size(); i += static_cast<std::size_t>(jobs))
    report.Add(baseline, points[i], RunFault(baseline, points[i]));
  return report;
}

// Each worker hands its report back as text, so whatever Add collects must survive Serialize and
// Parse, or it is missing from the merged totals as soon as jobs exceeds 1.
SweepReport RunInWorkers(const Baseline& baseline, const std::vector<FaultPoint>& points, int jobs) {
  // A single job stays in this process and skips the text round trip.
  if (jobs == 1) return Work(baseline, points, 0, 1);
  SweepReport merged;
  for (const std::string& text : RunWorkerProcesses(jobs, "fault_sweep", [&](int worker) {
         return Work(baseline, points, worker, jobs).Serialize();
       }))
    merged.Merge(SweepReport::Parse(text));
  return merged;
}

// Tells one faulted run in full: what the clean run sent at that index, the
// verdict, the log (code page 1251 bytes as they are), and the console
// runner's command line that replays it.
int Show(const Options& options) {
  // Parse fills in all cases and both kinds when they are not given, so leaving out --case or
  // --kind ends here too.
  if (options.cases.size() != 1 || options.kinds.size() != 1) Usage();
  const SweepCase* sweepCase = FindSweepCase(options.cases[0]);
  if (sweepCase == nullptr) Usage();
  const Baseline baseline = MakeBaseline(*sweepCase);
  // The indices are unsigned, so subtracting 3 from a smaller one would wrap around. Index 10
  // shows requests 7 to 13, index 1 shows 0 to 4.
  const std::uint64_t first = options.showIndex < 3 ? 0 : options.showIndex - 3;
  for (std::uint64_t i = first; i < baseline.Requests() && i <= options.showIndex + 3; ++i)
    std::printf("%s %llu %s\n", i == options.showIndex ? ">>" : "  ", static_cast<unsigned long long>(i),
                DescribeRequest(baseline, i).c_str());
  const FaultPoint point{options.kinds[0], options.showIndex};
  std::string log;
  const RunVerdict verdict = RunFault(baseline, point, &log);
  std::printf("virtual time %llu ms\n", static_cast<unsigned long long>(verdict.elapsedMs));
  for (const std::string& v : verdict.violations) std::printf("VIOLATION: %s\n", v.c_str());
  std::printf("---- log\n%s\n----\n", log.c_str());
  const unsigned long long index = options.showIndex;
  // Only a failed request has an error code, and it depends on the index, so it is printed for the
  // replay to use the same one.
  if (point.kind == FaultKind::Fail) {
    std::printf("replay: scripts/run --console --scenario %s --image short --fail-at %llu --error %u\n",
                sweepCase->scenario.c_str(), index, FailureErrorFor(point.index));
  } else {
    std::printf("replay: scripts/run --console --scenario %s --image short --unplug-at %llu\n",
                sweepCase->scenario.c_str(), index);
  }
  return verdict.violations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.show) return Show(options);
  const auto started = std::chrono::steady_clock::now();
  SweepReport report;
  for (const std::string& name : options.cases) {
    const SweepCase* sweepCase = FindSweepCase(name);
    if (sweepCase == nullptr) Usage();
    const Baseline baseline = MakeBaseline(*sweepCase);
    // The faults are placed by the clean run's request map, so an unsound clean run ends the sweep
    // before any fault is tried.
    if (!baseline.problem.empty()) {
      std::fprintf(stderr, "fault_sweep: case %s: %s\n", name.c_str(), baseline.problem.c_str());
      return 1;
    }
    std::vector<FaultPoint> points;
    std::size_t planned = 0;
    for (std::uint64_t index : PlanIndices(baseline, options.coverage)) {
      if (index < options.from || index > options.to) continue;
      // Counts indices, while points counts runs: 50 indices with both kinds give 50 planned and
      // 100 points.
      ++planned;
      for (FaultKind kind : options.kinds) points.push_back({kind, index});
    }
    std::string coverage = DescribeCoverage(baseline, options.coverage, planned);
    if (options.from != 0 || options.to != ~std::uint64_t{0})
      coverage += "; limited to indices " + std::to_string(options.from) + ".." + std::to_string(options.to);
    if (options.kinds.size() == 1) coverage += std::string("; ") + FaultKindName(options.kinds[0]) + " only";
    std::fprintf(stderr, "fault_sweep: case %s: %zu runs\n", name.c_str(), points.size());
    SweepReport part = RunInWorkers(baseline, points, options.jobs);
    // Added here because Work records only runs; it must precede the Merge that carries it into
    // the final report.
    part.AddCoverage(name, coverage);
    report.Merge(part);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fputs(report.Text().c_str(), stdout);
  std::printf("real time: %.1f s with %d worker processes\n", seconds, options.jobs);
  // 1 means a violation or an unsound clean run, while wrong usage exits with 2.
  return report.ViolatingRuns() == 0 ? 0 : 1;
}
