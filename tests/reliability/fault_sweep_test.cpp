// The CI fault sweep: every request index outside the flash read-backs gets a
// failed request and, separately, an unplugged modem; the read-backs get
// their first and last piece and a seeded sample (the long run, fault_sweep
// --all, covers every index). The 4 KiB case has so many sectors that its
// sectors are sampled too. Each case is split into shards, one test each, so
// that ctest spreads them over the machine; every shard prints its report.
//
// Windows builds run under Wine in one process, and the sanitizer build runs
// several times slower: both take a thinner sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "fault_sweep.h"

namespace reliability {
namespace {

#if defined(_WIN32)
constexpr std::uint32_t kStride = 9;
constexpr std::uint32_t kReadSample = 6;
constexpr std::uint32_t kEdgeSectors = 2;
constexpr std::uint32_t kSectorSample = 1;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kStride = 6;
constexpr std::uint32_t kReadSample = 8;
constexpr std::uint32_t kEdgeSectors = 2;
constexpr std::uint32_t kSectorSample = 2;
#else
constexpr std::uint32_t kStride = 1;
constexpr std::uint32_t kReadSample = 48;
constexpr std::uint32_t kEdgeSectors = 4;
constexpr std::uint32_t kSectorSample = 8;
#endif

Coverage CiCoverage(const std::string& caseName) {
  Coverage coverage;
  coverage.stride = kStride;
  coverage.readSample = kReadSample;
  coverage.seed = 7;
  if (caseName == "4k") {
    coverage.edgeSectors = kEdgeSectors;
    coverage.sectorSample = kSectorSample;
  }
  return coverage;
}

const Baseline& CachedBaseline(const std::string& caseName) {
  static std::map<std::string, Baseline> baselines;
  auto it = baselines.find(caseName);
  if (it == baselines.end()) it = baselines.emplace(caseName, MakeBaseline(*FindSweepCase(caseName))).first;
  return it->second;
}

struct Shard {
  const char* caseName;
  int index;
  int count;
};

void PrintTo(const Shard& s, std::ostream* out) { *out << s.caseName << " shard " << s.index + 1 << " of " << s.count; }

std::string ShardName(const ::testing::TestParamInfo<Shard>& info) {
  return std::string("case_") + info.param.caseName + "_shard_" + std::to_string(info.param.index);
}

std::vector<Shard> Shards(const char* caseName, int count) {
  std::vector<Shard> shards;
  for (int i = 0; i < count; ++i) shards.push_back({caseName, i, count});
  return shards;
}

class FaultSweep : public ::testing::TestWithParam<Shard> {};

TEST_P(FaultSweep, EveryRunKeepsTheInvariants) {
  const Shard shard = GetParam();
  const Baseline& baseline = CachedBaseline(shard.caseName);
  ASSERT_TRUE(baseline.problem.empty()) << baseline.problem;
  const Coverage coverage = CiCoverage(shard.caseName);
  const std::vector<std::uint64_t> plan = PlanIndices(baseline, coverage);
  SweepReport report;
  std::size_t covered = 0;
  for (std::size_t i = static_cast<std::size_t>(shard.index); i < plan.size(); i += static_cast<std::size_t>(shard.count)) {
    ++covered;
    for (FaultKind kind : {FaultKind::Fail, FaultKind::Unplug}) {
      const FaultPoint point{kind, plan[i]};
      report.Add(baseline, point, RunFault(baseline, point));
    }
  }
  report.AddCoverage(shard.caseName, DescribeCoverage(baseline, coverage, plan.size()) + "; this shard " +
                                         std::to_string(shard.index + 1) + " of " + std::to_string(shard.count) +
                                         ": " + std::to_string(covered) + " of them");
  std::fputs(report.Text().c_str(), stdout);
  EXPECT_EQ(report.ViolatingRuns(), 0u) << "see the report above";
}

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(Small, FaultSweep, ::testing::ValuesIn(Shards("4k", 1)), ShardName);
INSTANTIATE_TEST_SUITE_P(Default, FaultSweep, ::testing::ValuesIn(Shards("64k", 1)), ShardName);
INSTANTIATE_TEST_SUITE_P(Large, FaultSweep, ::testing::ValuesIn(Shards("128k", 1)), ShardName);
#else
INSTANTIATE_TEST_SUITE_P(Small, FaultSweep, ::testing::ValuesIn(Shards("4k", 10)), ShardName);
INSTANTIATE_TEST_SUITE_P(Default, FaultSweep, ::testing::ValuesIn(Shards("64k", 14)), ShardName);
INSTANTIATE_TEST_SUITE_P(Large, FaultSweep, ::testing::ValuesIn(Shards("128k", 14)), ShardName);
#endif

}  // namespace
}  // namespace reliability
