// The long recovery sweep: every point of every case interrupted by a kill,
// a crash, an unplug and a failed request, each followed by a second run,
// spread over worker processes; prints the report and exits non-zero on any
// violation.
//
//   recovery_sweep [--all | --stride N] [--read-sample N] [--seed N] [--case NAME]...
//                  [--edge-sectors N --sector-sample N] [--kind kill|crash|unplug|fail]...
//                  [--jobs N]
//   recovery_sweep --case NAME --kind KIND --show POINT   (one pair, told in full)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recovery_sweep.h"
#include "sweep_workers.h"

using namespace reliability;

namespace {

struct Options {
  Coverage coverage;
  std::vector<std::string> cases;
  std::vector<Interruption> kinds;
  int jobs = 1;
  bool show = false;
  std::uint64_t showPoint = 0;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: recovery_sweep [--all | --stride N] [--read-sample N] [--seed N] [--case 4k|64k|128k]...\n"
               "                      [--edge-sectors N --sector-sample N] [--kind kill|crash|unplug|fail]...\n"
               "                      [--jobs N]\n"
               "       recovery_sweep --case NAME --kind KIND --show POINT   (one pair: the verdicts and both logs;\n"
               "                      POINT is a call of the clean run for kill and crash, a request otherwise)\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  o.coverage.readSample = 256;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (ParseCoverageOption(arg, value, o.coverage)) continue;
    if (arg == "--case") o.cases.push_back(value());
    else if (arg == "--kind") {
      Interruption kind;
      if (!ParseInterruption(value(), kind)) Usage();
      o.kinds.push_back(kind);
    } else if (arg == "--jobs") o.jobs = std::max(1, std::stoi(value()));
    else if (arg == "--show") {
      o.show = true;
      o.showPoint = std::stoull(value());
    } else Usage();
  }
  if (o.coverage.stride == 0) Usage();
  if (o.cases.empty())
    for (const SweepCase& c : SweepCases()) o.cases.push_back(c.name);
  if (o.kinds.empty())
    for (int k = 0; k < INTERRUPTIONS; ++k) o.kinds.push_back(static_cast<Interruption>(k));
  return o;
}

// The worker's share: a contiguous slice of each kind's items, so that the
// workers get alike work, and neighbouring unplugs, which mostly leave the
// same state, share their second run within a worker.
RecoveryReport Work(const RecoveryBaseline& baseline, const std::vector<RecoveryItem>& items, int worker, int jobs) {
  RecoveryReport report;
  SecondRunCache cache;
  for (std::size_t first = 0; first < items.size();) {
    std::size_t end = first;
    while (end < items.size() && items[end].kind == items[first].kind) ++end;
    const std::size_t count = end - first;
    const std::size_t from = first + count * static_cast<std::size_t>(worker) / static_cast<std::size_t>(jobs);
    const std::size_t to = first + count * static_cast<std::size_t>(worker + 1) / static_cast<std::size_t>(jobs);
    for (std::size_t i = from; i < to; ++i) report.Run(baseline, items[i], &cache);
    first = end;
  }
  return report;
}

RecoveryReport RunInWorkers(const RecoveryBaseline& baseline, const std::vector<RecoveryItem>& items, int jobs) {
  if (jobs == 1) return Work(baseline, items, 0, 1);
  RecoveryReport merged;
  for (const std::string& text : RunWorkerProcesses(jobs, "recovery_sweep", [&](int worker) {
         return Work(baseline, items, worker, jobs).Serialize();
       }))
    merged.Merge(RecoveryReport::Parse(text));
  return merged;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  if (options.show) {
    if (options.cases.size() != 1 || options.kinds.size() != 1 || FindSweepCase(options.cases[0]) == nullptr) Usage();
    const RecoveryBaseline baseline = MakeRecoveryBaseline(*FindSweepCase(options.cases[0]));
    const std::string text = ShowPair(baseline, options.kinds[0], options.showPoint);
    std::fputs(text.c_str(), stdout);
    return text.find("VIOLATION") == std::string::npos ? 0 : 1;
  }
  const auto started = std::chrono::steady_clock::now();
  RecoveryReport report;
  for (const std::string& name : options.cases) {
    const SweepCase* sweepCase = FindSweepCase(name);
    if (sweepCase == nullptr) Usage();
    const RecoveryBaseline baseline = MakeRecoveryBaseline(*sweepCase);
    if (!baseline.clean.problem.empty()) {
      std::fprintf(stderr, "recovery_sweep: case %s: %s\n", name.c_str(), baseline.clean.problem.c_str());
      return 1;
    }
    std::string coverage = "clean run " + std::to_string(baseline.Requests()) + " requests";
    std::vector<RecoveryItem> items;
    for (Interruption kind : options.kinds) {
      const std::vector<RecoveryItem> planned = PlanRecovery(baseline, kind, options.coverage);
      coverage += DescribeRecoveryPlan(baseline, kind, planned, options.coverage);
      items.insert(items.end(), planned.begin(), planned.end());
    }
    std::fprintf(stderr, "recovery_sweep: case %s: %zu items\n", name.c_str(), items.size());
    RecoveryReport part = RunInWorkers(baseline, items, options.jobs);
    part.AddCoverage(name, coverage);
    report.Merge(part);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fputs(report.Text().c_str(), stdout);
  std::printf("real time: %.1f s with %d worker processes\n", seconds, options.jobs);
  return report.ViolatingPoints() == 0 && report.AdviceViolations() == 0 ? 0 : 1;
}
