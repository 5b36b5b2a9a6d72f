// The CI recovery sweep: every distinct state a kill or a crash can leave
// (the sectors' middle sampled), and an unplug and a failed request at the
// fault sweep's sampled indices, each followed by a second run that must
// finish the update (the long run, recovery_sweep --all, covers every index).
// Each case and kind is split into shards, one test each; every shard prints
// its report. The sanitizer build and Windows take a thinner sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "recovery_sweep.h"

namespace reliability {
namespace {

#if defined(_WIN32)
// The stride spaces the points of the kinds aimed at requests, the kill stride those aimed at
// calls of the clean run; CiCoverage picks between them. A larger stride or a smaller read sample
// means fewer second runs and a shorter test.
constexpr std::uint32_t kStride = 60;
constexpr std::uint32_t kReadSample = 2;
constexpr std::uint32_t kKillStride = 16;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kStride = 40;
constexpr std::uint32_t kReadSample = 3;
constexpr std::uint32_t kKillStride = 12;
#else
constexpr std::uint32_t kStride = 4;
constexpr std::uint32_t kReadSample = 12;
constexpr std::uint32_t kKillStride = 2;
#endif

// The plan must depend on nothing but kind and case: each shard plans the whole list anew and cuts
// its own slice, so a seed that varied between shards would leave gaps and overlaps.
Coverage CiCoverage(Interruption kind, const std::string& caseName) {
  Coverage coverage;
  coverage.stride = AimedAtCalls(kind) ? kKillStride : kStride;
  coverage.readSample = kReadSample;
  coverage.seed = 11;
  // Edge sectors and a sector sample are set just for the 4k case with request-aimed kinds;
  // elsewhere the Coverage defaults hold.
  if (caseName == "4k" && !AimedAtCalls(kind)) {
    coverage.edgeSectors = 2;
    coverage.sectorSample = 2;
  }
  return coverage;
}

// Builds the baseline of a case on first use and keeps it for the life of the process, so shards
// run in one process share it. A std::map keeps its elements in place, so a returned reference
// outlives later insertions. The name must be one that FindSweepCase knows.
const RecoveryBaseline& CachedBaseline(const std::string& caseName) {
  static std::map<std::string, RecoveryBaseline> baselines;
  auto it = baselines.find(caseName);
  if (it == baselines.end()) it = baselines.emplace(caseName, MakeRecoveryBaseline(*FindSweepCase(caseName))).first;
  return it->second;
}

// One test's share: slice index, counted from 0, of count equal slices; count must be at least 1
// because the slice bounds divide by it.
struct Shard {
  const char* caseName;
  Interruption kind;
  int index;
  int count;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Shard's namespace. It
// counts shards from 1, while ShardName counts from 0.
void PrintTo(const Shard& s, std::ostream* out) {
  *out << s.caseName << " " << InterruptionName(s.kind) << " shard " << s.index + 1 << " of " << s.count;
}

// Case, kind and index together keep the names unique within a suite, which GoogleTest demands;
// they may hold just letters, digits and underscores.
std::string ShardName(const ::testing::TestParamInfo<Shard>& info) {
  return std::string("case_") + info.param.caseName + "_" + InterruptionName(info.param.kind) + "_shard_" +
         std::to_string(info.param.index);
}

std::vector<Shard> Shards(const char* caseName, std::initializer_list<std::pair<Interruption, int>> kinds) {
  std::vector<Shard> shards;
  for (auto [kind, count] : kinds)
    for (int i = 0; i < count; ++i) shards.push_back({caseName, kind, i, count});
  return shards;
}

class RecoverySweep : public ::testing::TestWithParam<Shard> {};

TEST_P(RecoverySweep, EveryInterruptedUpdateIsFinishedByTheNextRun) {
  const Shard shard = GetParam();
  const RecoveryBaseline& baseline = CachedBaseline(shard.caseName);
  // The interruption points are taken from the clean run, so a clean run with a problem ends the
  // test before anything is planned.
  ASSERT_TRUE(baseline.clean.problem.empty()) << baseline.clean.problem;
  const Coverage coverage = CiCoverage(shard.kind, shard.caseName);
  const std::vector<RecoveryItem> items = PlanRecovery(baseline, shard.kind, coverage);
  // Contiguous shares, so that neighbouring unplugs share their second run.
  const std::size_t begin = items.size() * static_cast<std::size_t>(shard.index) / static_cast<std::size_t>(shard.count);
  // Multiplying before dividing makes one shard's end the next one's begin, so nothing is lost or
  // run twice: 10 items in 3 shards give 0-3, 3-6 and 6-10. With fewer items than shards some
  // slices are empty and pass.
  const std::size_t end = items.size() * static_cast<std::size_t>(shard.index + 1) / static_cast<std::size_t>(shard.count);
  RecoveryReport report;
  SecondRunCache cache;
  for (std::size_t i = begin; i < end; ++i) report.Run(baseline, items[i], &cache);
  report.AddCoverage(shard.caseName, "clean run " + std::to_string(baseline.Requests()) + " requests" +
                                         DescribeRecoveryPlan(baseline, shard.kind, items, coverage) + "; this shard " +
                                         std::to_string(shard.index + 1) + " of " + std::to_string(shard.count) + ": " +
                                         std::to_string(end - begin) + " of them");
  std::fputs(report.Text().c_str(), stdout);
  EXPECT_EQ(report.ViolatingPoints(), 0u) << "see the report above";
  EXPECT_EQ(report.AdviceViolations(), 0u) << "see the report above";
}

using K = Interruption;
#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Small, RecoverySweep,
                         ::testing::ValuesIn(Shards("4k", {{K::Kill, 1}, {K::Crash, 1}, {K::Unplug, 1}, {K::Fail, 1}})),
                         ShardName);
INSTANTIATE_TEST_SUITE_P(Default, RecoverySweep,
                         ::testing::ValuesIn(Shards("64k", {{K::Kill, 1}, {K::Crash, 1}, {K::Unplug, 1}, {K::Fail, 1}})),
                         ShardName);
INSTANTIATE_TEST_SUITE_P(Large, RecoverySweep,
                         ::testing::ValuesIn(Shards("128k", {{K::Kill, 1}, {K::Crash, 1}, {K::Unplug, 1}, {K::Fail, 1}})),
                         ShardName);
#else
// Shard counts divide the work without changing what is covered.
INSTANTIATE_TEST_SUITE_P(Small, RecoverySweep,
                         ::testing::ValuesIn(Shards("4k", {{K::Kill, 3}, {K::Crash, 3}, {K::Unplug, 3}, {K::Fail, 4}})),
                         ShardName);
INSTANTIATE_TEST_SUITE_P(Default, RecoverySweep,
                         ::testing::ValuesIn(Shards("64k", {{K::Kill, 1}, {K::Crash, 1}, {K::Unplug, 2}, {K::Fail, 3}})),
                         ShardName);
INSTANTIATE_TEST_SUITE_P(Large, RecoverySweep,
                         ::testing::ValuesIn(Shards("128k", {{K::Kill, 1}, {K::Crash, 1}, {K::Unplug, 2}, {K::Fail, 3}})),
                         ShardName);
#endif

}  // namespace
}  // namespace reliability
