/*
 * Plays a modem update that is interrupted at a chosen point, then a second update on what the
 * first one left, and collects the rules that either run broke. MakeRecoveryBaseline repeats the
 * clean run and groups neighbouring calls into stretches taken to leave one state. PlanRecovery
 * chooses from those stretches, or from the requests, and RunPair plays one interruption with its
 * second run. RecoveryReport counts the verdicts by case, stage and kind, and can be written to
 * text lines, parsed back and merged. Kills and crashes are numbered by call, unplugs and failed
 * requests by request, so a point means nothing without its kind.
 */
#include "recovery_sweep.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "modem/device_map.h"
#include "replug.h"

namespace reliability {

namespace {

// What the modem is left to do after a kill before it is replugged: any
// command the agent had taken is long finished by then.
constexpr std::uint64_t KILL_SETTLE_MS = 60'000;

// What a kill at a call leaves for the second run, as far as it can differ
// between two calls: the flash's changes, the agent's commands taken (one
// still running finishes after the kill, or is cut by the crash), a command
// posted and not yet taken, the host's lasting changes, and (for the crash)
// whether an erase or a programming is running at that moment.
struct KillState {
  std::uint64_t flashChanges;
  std::uint32_t commands;
  // The mailbox's go word at the moment of the call, before the call itself is made.
  std::uint32_t go;
  std::uint64_t hostChanges;
  bool inFlight;
};

// After a kill the modem keeps its power and finishes what it was doing, so inFlight makes no
// difference there. After a crash the work is cut where it stands. Two calls that are equal but
// for inFlight are therefore one state for a kill and two for a crash.
bool SameFor(Interruption kind, const KillState& a, const KillState& b) {
  return a.flashChanges == b.flashChanges && a.commands == b.commands && a.go == b.go &&
         a.hostChanges == b.hostChanges && (kind == Interruption::Kill || a.inFlight == b.inFlight);
}

// The host as a later run finds it: the services and their states, the
// files and their bytes.
std::string HostSignature(const sim::HostModel& host) {
  std::string text;
  // Any state other than Running is written as stopped, so two such states give the same
  // signature.
  for (const auto& [name, service] : host.services)
    text += name + (service.state == sim::HostModel::ServiceState::Running ? " running;" : " stopped;");
  for (const std::string& path : host.FilePaths()) {
    const std::vector<std::uint8_t>& bytes = *host.FileBytes(path);
    text += path + " " + std::to_string(bytes.size());
    // The hash starts at 0, and a leading zero byte leaves it there: the files 00 and 00 00 both
    // hash to 0. The size written before it keeps them apart, as "1 0" and "2 0".
    std::uint64_t h = 0;
    for (std::uint8_t byte : bytes) h = (h ^ byte) * 0x100000001B3ULL;
    text += " " + std::to_string(h) + ";";
  }
  return text;
}

// What a second run starts from: the flash's bytes and the host.
std::uint64_t StateKey(const sim::Simulator& world) {
  const std::vector<std::uint8_t>& flash = world.modem->Flash();
  std::uint64_t h = 0xCBF29CE484222325ULL;
  // Whole 8-byte words are taken, so the flash's size has to be a multiple of eight for every byte
  // to count. The memcpy reads a word without any demand on alignment.
  for (std::size_t i = 0; i + 8 <= flash.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, flash.data() + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    // A multiplication carries differences upwards only. Folding the high bits down lets a change
    // in the top of one word reach the low bits of the key as well.
    h ^= h >> 29;
  }
  for (char c : HostSignature(world.host)) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return sim::SeededMix(h);
}

// A violation without its numbers, to count alike ones together.
std::string Invariant(const std::string& violation) {
  std::string text;
  for (std::size_t i = 0; i < violation.size();) {
    // A number starts at a decimal digit and then takes hex digits and 'x' with it, so "byte
    // 0x1F000 at call 12" becomes "byte # at call #". A hex number that starts with a letter keeps
    // those letters: "ff00" becomes "ff#".
    if (violation[i] >= '0' && violation[i] <= '9') {
      while (i < violation.size() && (std::isxdigit(static_cast<unsigned char>(violation[i])) || violation[i] == 'x')) ++i;
      text += '#';
    } else {
      text += violation[i++];
    }
  }
  return text;
}

// Judges one ended run's log by where the user's line stands. A run that succeeds must not have it
// anywhere; a run that fails after changing the flash must have it in its last log line, so an
// earlier appearance does not count. A run that fails with the flash unchanged may have it or not.
void CheckAdvice(const RunOutcome& outcome, bool firstRun, PairVerdict& verdict) {
  const char* line = RecoveryAdviceLine();
  if (line == nullptr) return;
  // Set before judging, so that the report counts the points that passed as well.
  verdict.adviceChecked = true;
  const bool succeeded = outcome.LoggedSuccess();
  const bool told = outcome.log.find(line) != std::string::npos;
  if (succeeded && told) {
    verdict.advice.push_back(std::string(firstRun ? "the first" : "the second") +
                             " run reports success and tells the user to run again");
  } else if (!succeeded && outcome.flashChanges != 0 &&
             (outcome.lines.empty() || outcome.lines.back().find(line) == std::string::npos)) {
    verdict.advice.push_back("the run failed after it had changed the flash, and its log does not end with the user's line");
  }
}

// Looks in the whole log, not just its last line: a user who reads the advice anywhere is taken to
// follow it. RunPair uses this to decide whether a failed request is followed by a replug.
bool TellsToReplug(const RunOutcome& outcome) {
  const char* line = RecoveryAdviceLine();
  return line != nullptr && outcome.log.find(line) != std::string::npos;
}

RunSetup FirstSetup(const Baseline& clean) {
  RunSetup setup;
  setup.modem = clean.modem;
  setup.image = clean.image;
  setup.initialFlash = clean.initialFlash;
  // Both limits grow with the clean run, and the fixed part leaves room for retries when that run
  // is short: 1,000 clean requests allow 4 * 1,000 + 1,000,000 = 1,004,000. RunPair repeats the
  // same two formulas for the second run.
  setup.runawayMs = clean.elapsedMs + 12 * FAULT_WAIT_BOUND_MS;
  setup.runawayRequests = 4 * clean.Requests() + 1'000'000;
  return setup;
}

}  // namespace

// These names are also what ParseInterruption accepts and what the report's invariant lines begin
// with, so changing one changes all three.
const char* InterruptionName(Interruption kind) {
  switch (kind) {
    case Interruption::Kill: return "kill";
    case Interruption::Crash: return "crash";
    case Interruption::Unplug: return "unplug";
    case Interruption::Fail: return "fail";
  }
  return "?";
}

// Matches the exact lower-case name and leaves kind untouched when it returns false. The loop
// needs the enum's values to run from 0 to INTERRUPTIONS - 1 without a gap, as do the tallies that
// are indexed by them.
bool ParseInterruption(const std::string& name, Interruption& kind) {
  for (int k = 0; k < INTERRUPTIONS; ++k) {
    if (name == InterruptionName(static_cast<Interruption>(k))) {
      kind = static_cast<Interruption>(k);
      return true;
    }
  }
  return false;
}

// The program's own text, matched whole; the engine does not export it.
const char* RecoveryAdviceLine() {
  // The two literals join into one line, with the space that ends the first between them. The log
  // is searched for these exact bytes, so a difference of one space or of the encoding makes every
  // search fail.
  return "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и "
         "запустите программу обновления модема еще раз на этом компьютере.";
}

// Gives the number of requests made before the call, which is also the index of the next request.
// For a host call that is the request it comes before; past the last call it is Requests(), one
// more than the last index.
std::uint64_t RecoveryBaseline::RequestOfCall(std::uint64_t call) const {
  return call < calls.size() ? calls[static_cast<std::size_t>(call)].requests : Requests();
}

// A call is a request when the count has grown by the call after it. With the counts 0, 0, 1, 2
// for four calls and two requests in all, calls 1 and 2 are requests, while calls 0 and 3 are host
// calls; call 3 is compared with Requests().
bool RecoveryBaseline::CallIsRequest(std::uint64_t call) const {
  return RequestOfCall(call + 1) > RequestOfCall(call);
}

// A host call takes the stage of the request that follows it. Points after the last request fall
// into Stage::End.
Stage RecoveryBaseline::StageOf(Interruption kind, std::uint64_t point) const {
  const std::uint64_t request = AimedAtCalls(kind) ? RequestOfCall(point) : point;
  return request < clean.stages.size() ? clean.stages[static_cast<std::size_t>(request)] : Stage::End;
}

RecoveryBaseline MakeRecoveryBaseline(const SweepCase& sweepCase) {
  RecoveryBaseline b;
  b.clean = MakeBaseline(sweepCase);
  // Each match overwrites the one before, which leaves the last request of sector 1. RunPair uses
  // it as the end of the time in which a power cut may lose the preserved block.
  for (std::size_t i = 0; i < b.clean.sectors.size(); ++i)
    if (b.clean.sectors[i] == 1) b.firstSectorLast = i;

  // The clean run again, recording at every call what a kill there leaves.
  std::vector<KillState> states;
  // The hook below needs the simulator, which exists only once the run is constructed. The pointer
  // is therefore captured by reference and has to be set before Execute makes the first call.
  sim::Simulator* world = nullptr;
  RunSetup setup = FirstSetup(b.clean);
  setup.beforeCall = [&](const CallPoint& point) {
    b.calls.push_back(point);
    // Read straight from the modem's address space and not through the driver, so that recording
    // does not show up as a request. The result of the read is not looked at; a read that stores
    // nothing leaves 0.
    std::uint32_t go = 0;
    world->space.ReadWord(sim::device::MAILBOX + sim::device::MB_GO, go);
    states.push_back({world->modem->FlashChanges(), world->modem->Commands(), go, point.hostChanges,
                      world->modem->WorkInFlight()});
  };
  UpdateRun run(setup);
  world = &run.World();
  run.Execute();
  // Call numbers come from this run, but stages, sectors and times from the clean one. If the two
  // made different numbers of requests, a call would be translated to the wrong request.
  if (run.Outcome().seam.requests != b.clean.Requests())
    b.clean.problem += "the recording run does not make the clean run's requests; ";
  // Index 0 holds the stretches for kills and 1 those for crashes; PlanRecovery,
  // DescribeRecoveryPlan and ShowPair choose by the same rule.
  for (int k = 0; k < 2; ++k) {
    const auto kind = k == 0 ? Interruption::Kill : Interruption::Crash;
    for (std::size_t c = 0; c < states.size(); ++c) {
      // Only neighbours are compared, so a state that comes back later opens a new stretch: the
      // states A A B A give 0..1, 2..2 and 3..3. Call 0 always opens one, which is why back() has
      // something to return.
      if (c != 0 && SameFor(kind, states[c - 1], states[c])) {
        b.stretches[k].back().last = c;
      } else {
        b.stretches[k].push_back({c, c});
      }
    }
  }
  return b;
}

// Plays the interruption at the point, a call or a request by its kind, and then the second run on
// the same simulated modem and host. The cache can be null. The key it is searched by covers the
// flash and the host but not the image, the layout or the limits, so one cache must serve one
// baseline only.
PairVerdict RunPair(const RecoveryBaseline& b, Interruption kind, std::uint64_t point, SecondRunCache* cache) {
  const Baseline& clean = b.clean;
  PairVerdict verdict;
  RunSetup first = FirstSetup(clean);
  switch (kind) {
    case Interruption::Kill:
    case Interruption::Crash:
      first.killAtCall = point;
      // Settling is left to the code after the run: a kill is given KILL_SETTLE_MS there, while a
      // crash gets none because its power goes at the moment of death.
      first.settleMs = 0;
      break;
    case Interruption::Unplug:
      first.powerCutAtRequest = point;
      first.arrange = [point](sim::Simulator& world) { world.driver.Faults().UnplugAt(point); };
      break;
    case Interruption::Fail:
      // The error is chosen from the point alone, so the report and ShowPair can name it by asking
      // for it again.
      first.arrange = [point](sim::Simulator& world) { world.driver.Faults().FailRequest(point, FailureErrorFor(point)); };
      break;
  }
  // Held by pointer so that the first run can be destroyed before the second starts. outcome1
  // refers into it, which is why the time and the log are copied into the verdict here.
  auto run1 = std::make_unique<UpdateRun>(first);
  const RunOutcome& outcome1 = run1->Execute();
  verdict.firstMs = outcome1.elapsedMs;
  verdict.firstLog = outcome1.log;
  // A dead program has no end of its own, so its time limit and its closing log line are not
  // judged. What is checked is that it died at its call, made no further call and left the flash
  // outside the image alone.
  if (AimedAtCalls(kind)) {
    if (!outcome1.killed) verdict.first.push_back("the run ended before the call it was to die at");
    if (outcome1.callsAfterKill != 0)
      verdict.first.push_back(Format("the dead program made %llu more calls at the seam",
                                     static_cast<unsigned long long>(outcome1.callsAfterKill)));
    if (kind == Interruption::Kill) {
      // The work in progress is finished, or cut for a crash, before the flash is checked. A
      // command that writes outside the image after the program's death is then caught too.
      run1->World().clock.Advance(KILL_SETTLE_MS);
    } else {
      run1->World().modem->CutPower();
    }
    for (std::string& v : CheckFlashOutsideImage(run1->World(), *clean.initialFlash, clean.layout))
      verdict.first.push_back(std::move(v));
  } else {
    Expectation expectation;
    expectation.layout = clean.layout;
    const std::uint64_t at = point < clean.timeMs.size() ? clean.timeMs[static_cast<std::size_t>(point)] : clean.elapsedMs;
    // After a failed request the program may carry on to its normal end, so the whole clean time
    // counts. After an unplug it has to give up: if the cut comes at 5,000 ms of a 90,000 ms run,
    // the limit is 5,000 ms plus the wait bound, not 90,000 ms plus it.
    expectation.maxElapsedMs = (kind == Interruption::Fail ? clean.elapsedMs : at) + FAULT_WAIT_BOUND_MS;
    // A power cut takes the block until its sector's programming is over.
    const std::uint64_t windowLast = kind == Interruption::Unplug ? b.firstSectorLast : clean.preservedWindowLast;
    // Both ends of the window are included. The excuse covers the first run only; the second is
    // held to the original block.
    expectation.preservedLossExcused = point >= clean.preservedWindowFirst && point <= windowLast;
    verdict.first = CheckInvariants(*run1, *clean.initialFlash, expectation);
    CheckAdvice(outcome1, true, verdict);
  }

  // After a failed request the user runs the program again as the modem is,
  // unless the run told them to replug it first.
  verdict.replugged = kind != Interruption::Fail || TellsToReplug(outcome1);
  // The simulator outlives the process. Whatever is needed from outcome1 has to be taken before
  // the reset below, as the replug decision just was.
  std::unique_ptr<sim::Simulator> world = run1->EndProcess();
  run1.reset();  // outcome1 goes with it
  if (verdict.replugged) {
    sim::ReplugModem(*world);
  } else {
    // A replug drops the planned failure by itself. Without one it has to be cleared here, or it
    // could strike the second run as well.
    world->driver.Faults().Clear();
  }
  // Taken after the settling and the replug, because it must describe exactly what the second run
  // starts from.
  verdict.state = StateKey(*world);
  if (cache != nullptr) {
    auto known = cache->find(verdict.state);
    if (known != cache->end()) {
      // Only the second run's results are taken over. The first run's violations, time and log in
      // this verdict remain its own, and the cached advice is added after any advice of the first
      // run.
      verdict.pair = known->second.pair;
      verdict.secondMs = known->second.secondMs;
      verdict.secondLog = known->second.secondLog;
      for (const std::string& v : known->second.advice) verdict.advice.push_back(v);
      verdict.sharedSecondRun = true;
      return verdict;
    }
  }

  // No modem or starting flash is set, because this run takes over the simulator as the first one
  // left it.
  RunSetup second;
  // The same modem on the same computer: the user says "Да" to its copy (and
  // to anything else, which shows as a lost block if it is asked wrongly).
  second.answerYes = true;
  second.image = clean.image;
  second.runawayMs = clean.elapsedMs + 12 * FAULT_WAIT_BOUND_MS;
  second.runawayRequests = 4 * clean.Requests() + 1'000'000;
  UpdateRun run2(second, std::move(world));
  const RunOutcome& outcome2 = run2.Execute();
  // No loss of the preserved block is excused this time, and the comparison is with the flash from
  // before the first run. A second run that faithfully keeps a block already damaged by the first
  // is still a violation.
  Expectation expectation;
  expectation.layout = clean.layout;
  expectation.maxElapsedMs = clean.elapsedMs + FAULT_WAIT_BOUND_MS;
  verdict.pair = CheckInvariants(run2, *clean.initialFlash, expectation);
  if (!outcome2.LoggedSuccess()) verdict.pair.push_back("the second run does not report success");
  if (!FlashHoldsLayout(run2.World().modem->Flash(), *clean.initialFlash, *clean.image, clean.layout))
    verdict.pair.push_back("after the second run the flash does not hold the image's layout with the original preserved block");
  verdict.secondMs = outcome2.elapsedMs;
  verdict.secondLog = outcome2.log;
  // Judged into a verdict of its own, so that the cache entry holds no advice of the first run.
  // Its adviceChecked is not copied over, so the flag in the returned verdict tells whether the
  // first run was judged.
  PairVerdict secondOnly;
  CheckAdvice(outcome2, false, secondOnly);
  for (const std::string& v : secondOnly.advice) verdict.advice.push_back(v);
  if (cache != nullptr) {
    // A later hit reads pair, advice, secondMs and secondLog, so the other fields are left at
    // their defaults.
    secondOnly.pair = verdict.pair;
    secondOnly.secondMs = verdict.secondMs;
    secondOnly.secondLog = verdict.secondLog;
    (*cache)[verdict.state] = std::move(secondOnly);
  }
  return verdict;
}

// Turns the coverage into items to run. For unplugs and failed requests each item is a single
// request; for kills and crashes it is a whole stretch, of which Run plays the two ends.
std::vector<RecoveryItem> PlanRecovery(const RecoveryBaseline& b, Interruption kind, const Coverage& coverage) {
  std::vector<RecoveryItem> items;
  if (!AimedAtCalls(kind)) {
    for (std::uint64_t index : PlanIndices(b.clean, coverage)) items.push_back({kind, index, index});
    return items;
  }
  // Sampled: every stride-th stretch, and all of those outside the sectors'
  // middle (before the sectors, the first two and the last sector, the
  // verification and the end).
  const auto& stretches = b.stretches[kind == Interruption::Kill ? 0 : 1];
  // Needs a clean run with at least one request, since the largest element of an empty list cannot
  // be read.
  const std::uint32_t lastSector = *std::max_element(b.clean.sectors.begin(), b.clean.sectors.end());
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    const std::uint64_t request = b.RequestOfCall(stretches[s].first);
    const std::uint32_t sector = request < b.clean.sectors.size() ? b.clean.sectors[static_cast<std::size_t>(request)] : 0;
    // A stretch is placed by its first call, and sector 0 also stands for calls after the last
    // request. With stride 10 and 20 sectors, stretch 37 in sector 5 is left out and stretch 40
    // there is taken, while sectors 1, 2 and 20 are taken whole. The stride must not be 0 unless
    // coverage.all is set.
    const bool edge = sector == 0 || sector <= 2 || sector == lastSector;
    if (coverage.all || coverage.stride == 1 || edge || s % coverage.stride == 0)
      items.push_back({kind, stretches[s].first, stretches[s].last});
  }
  return items;
}

void RecoveryReport::Run(const RecoveryBaseline& baseline, const RecoveryItem& item, SecondRunCache* cache) {
  std::vector<PairVerdict> verdicts;
  // Only a replugged modem starts from its flash alone: a failed request's
  // second run also meets the agent and the registers the first run left.
  verdicts.push_back(RunPair(baseline, item.kind, item.first, item.kind == Interruption::Unplug ? cache : nullptr));
  // The other end is run without the cache, so that the two states really are compared. For a
  // stretch 120..180 the calls 120 and 180 are played, and the result stands for all 61 calls.
  if (item.last != item.first) {
    verdicts.push_back(RunPair(baseline, item.kind, item.last, nullptr));
    if (verdicts[1].state != verdicts[0].state) {
      verdicts[1].pair.push_back(Format("the %ss at calls %llu and %llu were taken for one state, but leave different ones",
                                        InterruptionName(item.kind), static_cast<unsigned long long>(item.first),
                                        static_cast<unsigned long long>(item.last)));
    }
  }
  std::vector<std::uint64_t> points;
  for (std::uint64_t p = item.first; p <= item.last; ++p) points.push_back(p);
  Add(baseline, item, verdicts, points);
}

// Runs are counted by verdict, but points and violations by point: a violation at either end of a
// stretch is charged to every call in it. The samples name just the calls that were played.
void RecoveryReport::Add(const RecoveryBaseline& b, const RecoveryItem& item, const std::vector<PairVerdict>& verdicts,
                         const std::vector<std::uint64_t>& points) {
  const std::string& caseName = b.clean.sweepCase.name;
  const int kind = static_cast<int>(item.kind);
  // The user's line is judged apart, so that the rest can be judged before
  // the program has it.
  bool violated = false, adviceViolated = false;
  // Sets, so that a rule broken at both ends of a stretch counts once for each point. With the
  // numbers taken out by Invariant, the two ends usually give the same text.
  std::set<std::string> invariants, adviceInvariants;
  for (const PairVerdict& v : verdicts) {
    ++firstRuns_;
    if (item.kind == Interruption::Fail && v.replugged) ++failReplugs_;
    if (v.sharedSecondRun) {
      ++sharedSecondRuns_;
    } else {
      ++secondRuns_;
    }
    violated = violated || !v.first.empty() || !v.pair.empty();
    adviceViolated = adviceViolated || !v.advice.empty();
    for (const std::string& s : v.first) invariants.insert(std::string("first run: ") + Invariant(s));
    for (const std::string& s : v.pair) invariants.insert(std::string("second run: ") + Invariant(s));
    for (const std::string& s : v.advice) adviceInvariants.insert(std::string("user's line: ") + Invariant(s));
  }
  const std::string kindName = InterruptionName(item.kind);
  for (std::uint64_t p : points) {
    // Looked up for each point, because one stretch can reach across several stages.
    Tally& tally = tallies_[caseName][static_cast<int>(b.StageOf(item.kind, p))];
    ++tally.points[kind];
    ++points_;
    if (verdicts.front().adviceChecked) ++adviceChecked_;
    // Counted before the continue below, so a point whose only violation concerns the user's line
    // appears here but not among the violating points.
    if (adviceViolated) {
      ++adviceViolations_;
      for (const std::string& i : adviceInvariants) ++invariants_[kindName + " " + i];
    }
    if (!violated) continue;
    ++tally.violations[kind];
    ++violatingPoints_;
    for (const std::string& i : invariants) ++invariants_[kindName + " " + i];
  }
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    const PairVerdict& v = verdicts[k];
    const std::uint64_t point = k == 0 ? item.first : item.last;
    std::string where = "case " + caseName + " (scenario " + b.clean.sweepCase.scenario + "), " +
                        InterruptionName(item.kind);
    if (AimedAtCalls(item.kind)) {
      where += Format(" at call %llu (%s %llu", static_cast<unsigned long long>(point),
                      b.CallIsRequest(point) ? "request" : "a host call before request",
                      static_cast<unsigned long long>(b.RequestOfCall(point)));
      if (item.last != item.first)
        where += Format("; one state with calls %llu..%llu", static_cast<unsigned long long>(item.first),
                        static_cast<unsigned long long>(item.last));
      where += std::string(", ") + StageName(b.StageOf(item.kind, point)) + ")";
    } else {
      where += Format(" at request %llu", static_cast<unsigned long long>(point));
      if (item.kind == Interruption::Fail) where += Format(" with error %u", FailureErrorFor(point));
      where += std::string(" (") + StageName(b.StageOf(item.kind, point)) + ")";
    }
    // The longest pair is the one with the largest sum, and the first of equals stays. The test
    // for an empty place lets the first pair in even if it took no time.
    if (v.firstMs + v.secondMs > longestFirstMs_ + longestSecondMs_ || longestWhere_.empty()) {
      longestFirstMs_ = v.firstMs;
      longestSecondMs_ = v.secondMs;
      longestWhere_ = where;
    }
    // Past 60 samples further texts are dropped, while the counts above go on. Merge keeps to the
    // same limit.
    auto sample = [&](const char* run, const std::vector<std::string>& list) {
      for (const std::string& s : list)
        if (samples_.size() < 60) samples_.push_back(where + ": " + run + ": " + s);
    };
    sample("first run", v.first);
    sample("second run", v.pair);
    sample("user's line", v.advice);
  }
}

// Everything is added up, so merging the same report twice would double it. The order matters for
// the texts: coverage descriptions are joined in the order of the merges, and earlier samples take
// the room first.
void RecoveryReport::Merge(const RecoveryReport& other) {
  for (const auto& [name, stages] : other.tallies_) {
    for (const auto& [stage, tally] : stages) {
      Tally& mine = tallies_[name][stage];
      for (int k = 0; k < INTERRUPTIONS; ++k) {
        mine.points[k] += tally.points[k];
        mine.violations[k] += tally.violations[k];
      }
    }
  }
  for (const auto& [text, count] : other.invariants_) invariants_[text] += count;
  for (const auto& [name, text] : other.coverage_) coverage_[name] += text;
  points_ += other.points_;
  violatingPoints_ += other.violatingPoints_;
  firstRuns_ += other.firstRuns_;
  secondRuns_ += other.secondRuns_;
  sharedSecondRuns_ += other.sharedSecondRuns_;
  adviceChecked_ += other.adviceChecked_;
  adviceViolations_ += other.adviceViolations_;
  failReplugs_ += other.failReplugs_;
  if (other.longestFirstMs_ + other.longestSecondMs_ > longestFirstMs_ + longestSecondMs_ || longestWhere_.empty()) {
    longestFirstMs_ = other.longestFirstMs_;
    longestSecondMs_ = other.longestSecondMs_;
    longestWhere_ = other.longestWhere_;
  }
  for (const std::string& s : other.samples_)
    if (samples_.size() < 60) samples_.push_back(s);
}

std::string RecoveryReport::Text() const {
  std::ostringstream text;
  text << "== recovery sweep report\n";
  for (const auto& [name, description] : coverage_) text << "case " << name << ": " << description << "\n";
  text << "points interrupted: " << points_ << "; pairs of runs: " << firstRuns_ << " first runs, " << secondRuns_
       << " second runs made and " << sharedSecondRuns_ << " shared with a first run that left the same state\n";
  text << "interruptions by kind and stage (points / points with violations):\n";
  char line[200];
  for (const auto& [name, stages] : tallies_) {
    // The headings are fixed text and have to follow the order of Interruption's values, which
    // index the points and violations.
    std::snprintf(line, sizeof line, "  %-6s %-18s %16s %16s %16s %16s\n", "case", "stage", "kill", "crash", "unplug",
                  "fail");
    text << line;
    for (const auto& [stage, t] : stages) {
      std::snprintf(line, sizeof line, "  %-6s %-18s", name.c_str(), StageName(static_cast<Stage>(stage)));
      text << line;
      for (int k = 0; k < INTERRUPTIONS; ++k) {
        // A cell is 1 + 9 + 3 + 4 = 17 characters wide, the same as a heading's space and %16s, so
        // the columns line up until a count outgrows its field.
        std::snprintf(line, sizeof line, " %9llu / %-4llu", static_cast<unsigned long long>(t.points[k]),
                      static_cast<unsigned long long>(t.violations[k]));
        text << line;
      }
      text << "\n";
    }
  }
  text << "violations: " << violatingPoints_ << " points (the user's line apart, below)\n";
  for (const auto& [invariant, count] : invariants_) text << "  " << count << " points: " << invariant << "\n";
  // A killed program's log has no end to judge.
  text << "the user's line: checked at " << adviceChecked_ << " points (those of the runs that end), missing or misplaced at "
       << adviceViolations_ << "\n";
  if (!samples_.empty()) text << "first violations:\n";
  for (const std::string& s : samples_) text << "  " << s << "\n";
  text << "longest pair of runs: " << Millis(longestFirstMs_) << " + " << Millis(longestSecondMs_) << " = "
       << Millis(longestFirstMs_ + longestSecondMs_) << " of virtual time (" << longestWhere_ << ")\n";
  return text.str();
}

// Writes one record per line, with its tag first and free text last, because Parse reads that text
// to the end of the line. No text may contain a line break, and case names must have no spaces,
// since Parse reads them as single words.
std::string RecoveryReport::Serialize() const {
  std::ostringstream out;
  out << "counts " << points_ << " " << violatingPoints_ << " " << firstRuns_ << " " << secondRuns_ << " "
      << sharedSecondRuns_ << " " << adviceChecked_ << " " << adviceViolations_ << " " << failReplugs_ << "\n";
  out << "longest " << longestFirstMs_ << " " << longestSecondMs_ << " " << longestWhere_ << "\n";
  for (const auto& [name, stages] : tallies_) {
    for (const auto& [stage, t] : stages) {
      out << "tally " << name << " " << stage;
      for (int k = 0; k < INTERRUPTIONS; ++k) out << " " << t.points[k] << " " << t.violations[k];
      out << "\n";
    }
  }
  for (const auto& [invariant, count] : invariants_) out << "invariant " << count << " " << invariant << "\n";
  for (const auto& [name, description] : coverage_) out << "coverage " << name << " " << description << "\n";
  for (const std::string& s : samples_) out << "sample " << s << "\n";
  return out.str();
}

// Reads what Serialize writes, so the fields must be in the same order in both. Lines with an
// unknown tag are skipped. Repeated invariant and coverage lines add up, while a repeated counts,
// longest or tally line replaces the earlier one.
RecoveryReport RecoveryReport::Parse(const std::string& text) {
  RecoveryReport r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "counts") {
      fields >> r.points_ >> r.violatingPoints_ >> r.firstRuns_ >> r.secondRuns_ >> r.sharedSecondRuns_ >>
          r.adviceChecked_ >> r.adviceViolations_ >> r.failReplugs_;
    } else if (tag == "longest") {
      fields >> r.longestFirstMs_ >> r.longestSecondMs_;
      // Skipping white space first removes the separating space. If the place is empty the string
      // stays empty, and Merge then treats the report as having no longest pair.
      std::getline(fields >> std::ws, r.longestWhere_);
    } else if (tag == "tally") {
      std::string name;
      int stage = 0;
      fields >> name >> stage;
      Tally& t = r.tallies_[name][stage];
      for (int k = 0; k < INTERRUPTIONS; ++k) fields >> t.points[k] >> t.violations[k];
    } else if (tag == "invariant") {
      std::uint64_t count = 0;
      fields >> count;
      std::string invariant;
      std::getline(fields >> std::ws, invariant);
      r.invariants_[invariant] += count;
    } else if (tag == "coverage") {
      std::string name;
      fields >> name;
      std::string description;
      std::getline(fields >> std::ws, description);
      r.coverage_[name] += description;
    } else if (tag == "sample") {
      std::string sample;
      std::getline(fields >> std::ws, sample);
      r.samples_.push_back(sample);
    }
  }
  return r;
}

// The text begins with "; " so that it can be appended to a description of the case or to that of
// another kind.
std::string DescribeRecoveryPlan(const RecoveryBaseline& b, Interruption kind, const std::vector<RecoveryItem>& items,
                                 const Coverage& coverage) {
  std::ostringstream text;
  text << "; " << InterruptionName(kind) << ": ";
  if (AimedAtCalls(kind)) {
    std::uint64_t points = 0;
    // Both ends belong to a stretch, hence the + 1: the items 0..1, 2..2 and 3..9 make 2 + 1 + 7 =
    // 10 points.
    for (const RecoveryItem& item : items) points += item.last - item.first + 1;
    const auto& stretches = b.stretches[kind == Interruption::Kill ? 0 : 1];
    text << points << " of the clean run's " << b.calls.size() << " calls (" << b.Requests() << " requests, "
         << b.calls.size() - b.Requests() << " host calls) in " << items.size() << " of its " << stretches.size()
         << " distinct states, each run at its first and last call";
  } else {
    // Everything before the word "cover" is cut off. DescribeCoverage has to keep that word in its
    // text, or find gives npos and substr throws.
    const std::string described = DescribeCoverage(b.clean, coverage, items.size());
    text << described.substr(described.find("cover"));
  }
  return text.str();
}

std::string ShowPair(const RecoveryBaseline& b, Interruption kind, std::uint64_t point) {
  std::ostringstream text;
  const std::uint64_t request = AimedAtCalls(kind) ? b.RequestOfCall(point) : point;
  if (AimedAtCalls(kind)) {
    text << InterruptionName(kind) << " at call " << point << ", "
         << (b.CallIsRequest(point) ? "the request " : "a host call before the request ") << request << "\n";
    for (const auto& stretch : b.stretches[kind == Interruption::Kill ? 0 : 1])
      if (point >= stretch.first && point <= stretch.last)
        text << "one state with the calls " << stretch.first << ".." << stretch.last << "\n";
  }
  // The numbers are unsigned, so request - 3 would wrap round for the first three requests.
  // Request 2 is shown with 0..5 and request 10 with 7..13, as far as the clean run has them.
  const std::uint64_t from = request < 3 ? 0 : request - 3;
  for (std::uint64_t i = from; i < b.Requests() && i <= request + 3; ++i)
    text << (i == request ? ">> " : "   ") << i << " " << DescribeRequest(b.clean, i) << "\n";
  // Played without a cache, so both logs shown below come from runs made for this very point.
  const PairVerdict v = RunPair(b, kind, point);
  text << "virtual time: first run " << v.firstMs << " ms, second run " << v.secondMs << " ms\n";
  for (const std::string& s : v.first) text << "VIOLATION (first run): " << s << "\n";
  for (const std::string& s : v.pair) text << "VIOLATION (second run): " << s << "\n";
  for (const std::string& s : v.advice) text << "VIOLATION (user's line): " << s << "\n";
  text << "---- first run's log\n" << v.firstLog << "\n---- second run's log\n" << v.secondLog << "\n----\n";
  if (kind == Interruption::Fail) {
    text << "replay of the first run: scripts/run --console --scenario " << b.clean.sweepCase.scenario
         << " --image short --fail-at " << point << " --error " << FailureErrorFor(point) << "\n";
  } else if (kind == Interruption::Unplug) {
    text << "replay of the first run (there the modem keeps its power and finishes its command): scripts/run --console "
            "--scenario "
         << b.clean.sweepCase.scenario << " --image short --unplug-at " << point << "\n";
  }
  return text.str();
}

}  // namespace reliability
