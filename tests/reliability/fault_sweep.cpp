/*
 * Measures a clean simulated update, repeats it with one fault at a chosen request, and tallies
 * which invariants broke. MakeBaseline records the clean run and gives each request a stage,
 * PlanIndices picks indices from that record, and RunFault fails or unplugs at one of them and
 * judges the run by limits taken from the baseline. SweepReport adds up the verdicts. A baseline
 * is usable only while its problem text is empty, which callers must check first. Reports also
 * turn into lines of text and back, so that separately gathered ones can be merged.
 */
#include "fault_sweep.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "scenarios.h"

namespace reliability {

namespace {

std::uint64_t Mix(std::uint64_t x) { return sim::SeededMix(x); }

}  // namespace

// Cuts to tenths of a second and does not round: 12987 ms gives 12 and 987 / 100 = 9, so "12.9 s".
std::string Millis(std::uint64_t ms) {
  return Format("%llu.%01llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000 / 100));
}

const std::vector<SweepCase>& SweepCases() {
  static const std::vector<SweepCase> cases = {
      {"4k", "small-sectors"},
      {"64k", "success"},
      {"128k", "large-sectors"},
  };
  return cases;
}

// Returns null for an unknown name. The list is built once and stays unchanged, so a pointer into
// it remains valid after the call.
const SweepCase* FindSweepCase(const std::string& name) {
  for (const SweepCase& c : SweepCases())
    if (c.name == name) return &c;
  return nullptr;
}

const char* FaultKindName(FaultKind kind) { return kind == FaultKind::Fail ? "fail" : "unplug"; }

std::shared_ptr<const std::vector<std::uint8_t>> SweepImage() {
  // Built on the first call and shared from then on; the content is const because the baselines
  // and their runs all hold this same vector.
  static const auto image = std::make_shared<const std::vector<std::uint8_t>>(sim::ShortImage());
  return image;
}

// Faults of the clean run itself are gathered in problem rather than reported here, so one
// baseline can name several at once.
Baseline MakeBaseline(const SweepCase& sweepCase) {
  Baseline b;
  b.sweepCase = sweepCase;
  b.modem = sim::ScenarioModem(sweepCase.scenario);
  b.image = SweepImage();
  // The trailer's sector size counts only when the trailer is marked and there is no geometry tag;
  // otherwise the header's does. A size of 0 in the chosen place falls back on the chip's erase
  // size.
  const std::uint32_t sectorSize = b.modem.trailerMark && !b.modem.geometryTag
                                       ? (b.modem.trailerSectorSize != 0 ? b.modem.trailerSectorSize : b.modem.eraseSize)
                                       : (b.modem.headerSectorSize != 0 ? b.modem.headerSectorSize : b.modem.eraseSize);
  b.layout = MeantLayout(sectorSize, SWEEP_IMAGE_LENGTH);

  b.initialFlash = std::make_shared<const std::vector<std::uint8_t>>(sim::BuildFlashContents(b.modem));

  RunSetup setup;
  setup.modem = b.modem;
  setup.image = b.image;
  setup.initialFlash = b.initialFlash;
  setup.recordRequests = true;
  UpdateRun run(setup);
  const RunOutcome& outcome = run.Execute();
  b.elapsedMs = outcome.elapsedMs;
  b.requests = run.World().driver.Requests();
  sim::StageMap map = sim::MapStages(b.requests, b.layout.largeSectors);
  b.stages = std::move(map.stages);
  b.sectors = std::move(map.sectors);
  b.preservedWindowFirst = map.preservedWindowFirst;
  b.preservedWindowLast = map.preservedWindowLast;
  // Kept by request index, so that RunFault can look up when an unplugged request was made.
  for (const sim::Request& r : b.requests) b.timeMs.push_back(r.timeMs);

  Expectation expectation;
  // No time limit, as this run is the one that sets the limit for the others: the value is the
  // largest 64 bits can hold.
  expectation.maxElapsedMs = ~std::uint64_t{0};
  expectation.layout = b.layout;
  for (const std::string& v : CheckInvariants(run, *b.initialFlash, expectation)) b.problem += v + "; ";
  if (!outcome.LoggedSuccess()) b.problem += "the clean run does not report success; ";
  if (!FlashHoldsLayout(run.World().modem->Flash(), *b.initialFlash, *b.image, b.layout))
    b.problem += "the clean run does not leave the image's layout; ";
  // The test for an empty list has to come first, since back() needs an element.
  if (b.stages.empty() || b.stages.back() != Stage::End || std::count(b.stages.begin(), b.stages.end(), Stage::Verify) == 0)
    b.problem += "the clean run's requests do not map to the stages of an update; ";
  return b;
}

std::string DescribeRequest(const Baseline& baseline, std::uint64_t index) {
  if (index >= baseline.requests.size()) return "(beyond the clean run)";
  const auto at = static_cast<std::size_t>(index);
  return sim::DescribeRequest(baseline.requests[at], baseline.stages[at]);
}

// value is called only for options that take an argument, so --all uses up none and an unknown
// option returns false with nothing consumed. Text that does not start with a number makes stoul
// or stoull throw.
bool ParseCoverageOption(const std::string& arg, const std::function<std::string()>& value, Coverage& coverage) {
  const auto number = [&] { return static_cast<std::uint32_t>(std::stoul(value())); };
  if (arg == "--all") coverage.all = true;
  else if (arg == "--stride") coverage.stride = number();
  else if (arg == "--read-sample") coverage.readSample = number();
  else if (arg == "--seed") coverage.seed = std::stoull(value());
  else if (arg == "--edge-sectors") coverage.edgeSectors = number();
  else if (arg == "--sector-sample") coverage.sectorSample = number();
  else return false;
  return true;
}

// Gives ascending indices without repeats: each request goes either straight into the plan or into
// its stage's read list, and the sets drop double draws. The draws depend only on the seed and the
// baseline, so the same options give the same plan again.
std::vector<std::uint64_t> PlanIndices(const Baseline& baseline, const Coverage& coverage) {
  std::vector<std::uint64_t> plan;
  const std::size_t n = baseline.stages.size();
  if (coverage.all) {
    for (std::size_t i = 0; i < n; ++i) plan.push_back(i);
    return plan;
  }
  std::set<std::uint32_t> sectors;
  // With edgeSectors at 0 the set stays empty, and an empty set means no choice by sector: the
  // filter below then lets each request through.
  if (coverage.edgeSectors != 0) {
    const std::uint32_t count = *std::max_element(baseline.sectors.begin(), baseline.sectors.end());
    // Sectors count from 1, and 0 marks a request outside them. With 10 sectors and edgeSectors 2
    // this keeps 1, 2, 9 and 10, as 9 is the first k with k + 2 > 10.
    for (std::uint32_t k = 1; k <= count; ++k)
      if (k <= coverage.edgeSectors || k + coverage.edgeSectors > count) sectors.insert(k);
    // A draw may hit a sector already chosen and is not repeated, so sectorSample is an upper
    // limit. With a count of 0 the size test stops the loop before the remainder could divide by
    // zero.
    for (std::uint32_t k = 0; k < coverage.sectorSample && sectors.size() < count; ++k)
      sectors.insert(1 + static_cast<std::uint32_t>(Mix(coverage.seed * 7777 + k) % count));
  }
  std::map<int, std::vector<std::uint64_t>> reads;  // by stage
  // Counts the requests that pass the sector filter and are not flash reads. The stride applies to
  // this count, not to the index: a stride of 3 takes the first, fourth and seventh of them.
  std::uint64_t outside = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!sectors.empty() && baseline.sectors[i] != 0 && sectors.count(baseline.sectors[i]) == 0) continue;
    if (IsFlashReadStage(baseline.stages[i])) {
      reads[static_cast<int>(baseline.stages[i])].push_back(i);
    } else if (outside++ % coverage.stride == 0) {
      plan.push_back(i);
    }
  }
  for (const auto& [stage, indices] : reads) {
    // The first and the last piece of each read, and a seeded sample between.
    std::set<std::uint64_t> chosen = {indices.front(), indices.back()};
    // The stage number enters the mix so that stages draw differently. A repeated draw adds
    // nothing, so a stage gets at most readSample indices besides its first and last.
    for (std::uint32_t k = 0; chosen.size() < indices.size() && k < coverage.readSample; ++k)
      chosen.insert(indices[static_cast<std::size_t>(Mix(coverage.seed * 1000003 + static_cast<std::uint64_t>(stage) * 7919 + k) % indices.size())]);
    plan.insert(plan.end(), chosen.begin(), chosen.end());
  }
  // The reads were added after the other requests, so the order has to be restored.
  std::sort(plan.begin(), plan.end());
  return plan;
}

// Describes in words the choice PlanIndices makes, working it out anew from the same options; a
// change to the selection there needs its counterpart here.
std::string DescribeCoverage(const Baseline& baseline, const Coverage& coverage, std::size_t planned) {
  std::ostringstream text;
  const std::size_t n = baseline.stages.size();
  text << "clean run " << n << " requests, " << Millis(baseline.elapsedMs) << " of virtual time; sector 0x" << std::hex
       << baseline.layout.sectorSize << std::dec << ", " << baseline.layout.sectors << " sectors; ";
  if (coverage.all) {
    text << "covered: every index 0.." << n - 1;
    return text.str();
  }
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> spans;
  std::uint64_t outside = 0;
  const bool sampledSectors = coverage.edgeSectors != 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Stage s = baseline.stages[i];
    if (sampledSectors && baseline.sectors[i] != 0) continue;
    if (!IsFlashReadStage(s)) {
      ++outside;
      continue;
    }
    // The first request of a stage sets both ends of its span; each later one only moves the end.
    auto [it, fresh] = spans.try_emplace(static_cast<int>(s), i, i);
    if (!fresh) it->second.second = i;
  }
  text << "covered " << planned << " indices: ";
  const char* what = sampledSectors ? "outside the sectors and the flash reads" : "outside the flash reads";
  if (coverage.stride == 1) {
    text << "every index " << what << " (" << outside << ")";
  } else {
    // The count is rounded up because the first request is always taken: 10 requests at a stride
    // of 3 give (10 + 2) / 3 = 4, at the places 0, 3, 6 and 9.
    text << "every " << coverage.stride << "th index " << what << " (" << (outside + coverage.stride - 1) / coverage.stride
         << " of " << outside << ")";
  }
  if (sampledSectors) {
    text << "; of the " << *std::max_element(baseline.sectors.begin(), baseline.sectors.end())
         << " sectors' requests those of the first " << coverage.edgeSectors << ", the last " << coverage.edgeSectors
         << " and " << coverage.sectorSample << " seeded sectors" << (coverage.stride == 1 ? ", every index" : "");
  }
  for (const auto& [stage, span] : spans) {
    text << "; in " << StageName(static_cast<Stage>(stage)) << " (indices " << span.first << ".." << span.second
         << ", " << span.second - span.first + 1 << " requests) the first, the last and " << coverage.readSample
         << " seeded (seed " << coverage.seed << ")";
  }
  return text.str();
}

// Uses the baseline's own modem, image and initial flash, so that an index names the same request
// as in the clean run up to the fault. log may be null when the text is not wanted.
RunVerdict RunFault(const Baseline& baseline, const FaultPoint& fault, std::string* log) {
  RunSetup setup;
  setup.modem = baseline.modem;
  setup.image = baseline.image;
  setup.initialFlash = baseline.initialFlash;
  setup.arrange = [fault](sim::Simulator& world) {
    if (fault.kind == FaultKind::Fail) {
      // The error follows from the index alone, which lets SweepReport::Add name it later without
      // having it stored.
      world.driver.Faults().FailRequest(fault.index, FailureErrorFor(fault.index));
    } else {
      world.driver.Faults().UnplugAt(fault.index);
    }
  };
  // Far beyond any bound checked below: only a run that never ends meets it.
  setup.runawayMs = baseline.elapsedMs + 12 * FAULT_WAIT_BOUND_MS;
  setup.runawayRequests = 4 * baseline.Requests() + 1'000'000;
  UpdateRun run(setup);
  run.Execute();

  Expectation expectation;
  expectation.layout = baseline.layout;
  // A single failure may cost at most the wait for a dead modem on top of the
  // clean run; an unplugged modem may keep the run at most that long after
  // the moment it went.
  const std::uint64_t at = fault.index < baseline.timeMs.size() ? baseline.timeMs[static_cast<std::size_t>(fault.index)] : baseline.elapsedMs;
  // If the clean run takes 60000 ms, a failed request may stretch the run to 60000 plus the bound,
  // while an unplug at a request made at 20000 ms must end it by 20000 plus the bound.
  expectation.maxElapsedMs = (fault.kind == FaultKind::Fail ? baseline.elapsedMs : at) + FAULT_WAIT_BOUND_MS;
  // Both ends of the window count. Outside it a lost preserved block is a violation.
  expectation.preservedLossExcused =
      fault.index >= baseline.preservedWindowFirst && fault.index <= baseline.preservedWindowLast;
  RunVerdict verdict;
  verdict.violations = CheckInvariants(run, *baseline.initialFlash, expectation);
  verdict.elapsedMs = run.Outcome().elapsedMs;
  if (log != nullptr) *log = run.Outcome().log;
  return verdict;
}

// An index past the clean run is counted under End. A run counts once as violating however many
// invariants it broke, but each broken one gets its own sample line, up to 60 in all.
void SweepReport::Add(const Baseline& baseline, const FaultPoint& fault, const RunVerdict& verdict) {
  const Stage stage = fault.index < baseline.stages.size() ? baseline.stages[static_cast<std::size_t>(fault.index)] : Stage::End;
  Tally& tally = tallies_[baseline.sweepCase.name][static_cast<int>(stage)];
  const int kind = static_cast<int>(fault.kind);
  // Slot 0 is printed under "fail" and slot 1 under "unplug" in Text, so the values of FaultKind
  // must keep to that order.
  ++tally.runs[kind];
  ++runs_;
  std::ostringstream where;
  where << "case " << baseline.sweepCase.name << " (scenario " << baseline.sweepCase.scenario << "), "
        << FaultKindName(fault.kind) << " at request " << fault.index;
  if (fault.kind == FaultKind::Fail) where << " with error " << FailureErrorFor(fault.index);
  where << " (" << StageName(stage) << ")";
  // An empty where means that nothing is recorded yet, so even a first run of 0 ms is taken.
  if (verdict.elapsedMs > longest_.elapsedMs || longest_.where.empty()) {
    longest_.elapsedMs = verdict.elapsedMs;
    longest_.where = where.str();
  }
  if (verdict.violations.empty()) return;
  ++tally.violations[kind];
  ++violatingRuns_;
  for (const std::string& v : verdict.violations)
    if (samples_.size() < 60) samples_.push_back(where.str() + ": " + v);
}

// Tallies and run counts add up, and the limit of 60 samples holds for the merged report too.
// Merging the same report twice would count its runs twice.
void SweepReport::Merge(const SweepReport& other) {
  for (const auto& [name, stages] : other.tallies_) {
    for (const auto& [stage, tally] : stages) {
      Tally& mine = tallies_[name][stage];
      for (int k = 0; k < FAULT_KINDS; ++k) {
        mine.runs[k] += tally.runs[k];
        mine.violations[k] += tally.violations[k];
      }
    }
  }
  // Descriptions cannot be added up, so for a case found in both reports the other one's text
  // replaces this one's.
  for (const auto& [name, text] : other.coverage_) coverage_[name] = text;
  runs_ += other.runs_;
  violatingRuns_ += other.violatingRuns_;
  if (other.longest_.elapsedMs > longest_.elapsedMs || longest_.where.empty()) longest_ = other.longest_;
  for (const std::string& s : other.samples_)
    if (samples_.size() < 60) samples_.push_back(s);
}

std::string SweepReport::Text() const {
  std::ostringstream text;
  text << "== fault sweep report\n";
  for (const auto& [name, description] : coverage_) text << "case " << name << ": " << description << "\n";
  text << "runs: " << runs_ << "\n";
  text << "faults injected by kind and stage (runs / runs with violations):\n";
  char line[160];
  for (const auto& [name, stages] : tallies_) {
    std::snprintf(line, sizeof line, "  %-6s %-18s %16s %16s\n", "case", "stage", "fail", "unplug");
    text << line;
    for (const auto& [stage, tally] : stages) {
      std::snprintf(line, sizeof line, "  %-6s %-18s %9llu / %-4llu %9llu / %-4llu\n", name.c_str(),
                    StageName(static_cast<Stage>(stage)), static_cast<unsigned long long>(tally.runs[0]),
                    static_cast<unsigned long long>(tally.violations[0]), static_cast<unsigned long long>(tally.runs[1]),
                    static_cast<unsigned long long>(tally.violations[1]));
      text << line;
    }
  }
  text << "invariant violations: " << violatingRuns_ << " runs\n";
  for (const std::string& s : samples_) text << "  " << s << "\n";
  text << "longest virtual run: " << Millis(longest_.elapsedMs) << " (" << longest_.where << ")\n";
  return text.str();
}

// Writes one record a line with its tag in front and free text last, because Parse takes the rest
// of the line as that text. Case names must therefore hold no blanks, and descriptions no line
// breaks. Stages go out as numbers, so writer and reader need the same Stage values.
std::string SweepReport::Serialize() const {
  std::ostringstream out;
  out << "runs " << runs_ << " " << violatingRuns_ << "\n";
  out << "longest " << longest_.elapsedMs << " " << longest_.where << "\n";
  for (const auto& [name, stages] : tallies_)
    for (const auto& [stage, t] : stages)
      out << "tally " << name << " " << stage << " " << t.runs[0] << " " << t.violations[0] << " " << t.runs[1] << " "
          << t.violations[1] << "\n";
  for (const auto& [name, description] : coverage_) out << "coverage " << name << " " << description << "\n";
  for (const std::string& s : samples_) out << "sample " << s << "\n";
  return out.str();
}

// Reads what Serialize wrote; the order of the lines does not matter between tags, and a line with
// an unknown tag is skipped. Tallies are set, not added, so two reports have to be parsed apart
// and then merged.
SweepReport SweepReport::Parse(const std::string& text) {
  SweepReport report;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    std::string rest;
    if (tag == "runs") {
      fields >> report.runs_ >> report.violatingRuns_;
    } else if (tag == "longest") {
      fields >> report.longest_.elapsedMs;
      // Skipping the blank after the number keeps it out of the text, which would otherwise gain a
      // leading space on each round trip.
      std::getline(fields >> std::ws, report.longest_.where);
    } else if (tag == "tally") {
      std::string name;
      int stage = 0;
      fields >> name >> stage;
      Tally& t = report.tallies_[name][stage];
      fields >> t.runs[0] >> t.violations[0] >> t.runs[1] >> t.violations[1];
    } else if (tag == "coverage") {
      std::string name;
      fields >> name;
      std::getline(fields >> std::ws, report.coverage_[name]);
    } else if (tag == "sample") {
      std::getline(fields >> std::ws, rest);
      report.samples_.push_back(rest);
    }
  }
  return report;
}

}  // namespace reliability
