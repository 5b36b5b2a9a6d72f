// How close the update's estimate of the time left comes to the truth, in
// virtual time: whole updates of the stand-in image with 64 KiB, 4 KiB and
// 128 KiB sectors, each driver request costing a given time on the virtual
// clock. Prints figures; judges nothing. The error is measured as the
// accuracy test measures it (tests/support/time_estimate_run.h).
//
//   bench_estimate [cost_us ...]   request costs in microseconds (default 0 30 160)
//   bench_estimate --real DIVISOR COST_US [SCENARIO]
//                                  one update on the host's clock, as the simulator
//                                  build of the program runs: every pause takes
//                                  1/DIVISOR of its time for real, every request
//                                  COST_US more (a sleep); scenario "success" by default
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/driver_channel.h"
#include "engine/agent_protocol.h"
#include "engine/flash_geometry.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "support/time_estimate_run.h"

extern const unsigned char EmbeddedFirmwareImage[];
extern const std::uint32_t EmbeddedFirmwareImageLength;

namespace {

struct Case {
  const char* scenario;
  const char* sectors;
};
constexpr Case kCases[] = {{"success", "64 KiB"}, {"small-sectors", "4 KiB"}, {"large-sectors", "128 KiB"}};
constexpr double kCurve[] = {0.10, 0.25, 0.50, 0.75, 0.90};

// The host's clock: pauses of a divided length and requests of a cost, both
// slept for real, around the simulator's own.
std::uint32_t g_divisor = 1;
std::uint32_t g_realCostUs = 0;

void RealSleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t{milliseconds} * 1000 / g_divisor));
  SimPlatformApi().sleep(milliseconds);
}

bool RealRequest(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                 std::uint32_t outLength) {
  std::this_thread::sleep_for(std::chrono::microseconds(g_realCostUs));
  return SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
}

std::uint64_t RealClock() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

PlatformApi RealTable() {
  PlatformApi table = SimPlatformApi();
  table.sleep = RealSleep;
  table.deviceIoControl = RealRequest;
  table.monotonicMicroseconds = RealClock;
  return table;
}

EstimatedRun Run(const char* scenario, std::uint32_t costUs, const PlatformApi* table = nullptr) {
  auto world = std::make_unique<sim::Simulator>();
  PlatformInstall(table);
  SimPlatformAttach(world.get());
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  StartAgentSession();
  sim::SetUpStandardHost(*world, std::vector<std::uint8_t>(EmbeddedFirmwareImage,
                                                           EmbeddedFirmwareImage + EmbeddedFirmwareImageLength));
  sim::ApplyScenario(scenario, *world);
  world->driver.SetRecording(false);
  world->driver.SetRequestCostUs(costUs);
  EstimatedRun run = RunUpdateRecordingTimes();
  FirmwarePackageResetForTests();
  SimPlatformAttach(nullptr);
  PlatformInstall(nullptr);
  return run;
}

// The largest change of the shown estimate at a post from the given fraction
// of the run on, beyond the countdown since the post before: how much the
// estimate jumps.
double LargestStepSeconds(const EstimatedRun& run, double fraction) {
  double largest = 0;
  for (std::size_t i = 1; i < run.posts.size(); ++i) {
    const TimedRunPost& post = run.posts[i];
    if (post.leftMs < 0 || static_cast<double>(post.atUs) < fraction * static_cast<double>(run.durationUs)) continue;
    const std::int64_t before = ShownLeftUs(run, post.atUs - 1);
    if (before < 0) continue;
    largest = std::fmax(largest, std::fabs(static_cast<double>(std::int64_t{post.leftMs} * 1000 - before)) / 1e6);
  }
  return largest;
}

double FirstEstimateAt(const EstimatedRun& run) {
  for (const TimedRunPost& post : run.posts)
    if (post.leftMs >= 0) return 100.0 * static_cast<double>(post.atUs) / static_cast<double>(run.durationUs);
  return 100.0;
}

void PrintHeading(const char* clock) {
  std::printf("time-left estimate of whole updates, image %u bytes, %s\n",
              static_cast<unsigned>(EmbeddedFirmwareImageLength), clock);
  std::printf("error = (shown - true) / max(true, %.0f s), shown = last post counted down;\n",
              static_cast<double>(ERROR_FLOOR_US) / 1e6);
  std::printf("worst = largest error from 10 %% of the run to its end (sampled every %.1f s and at every post),\n",
              static_cast<double>(SAMPLE_STEP_US) / 1e6);
  std::printf("at %% = where it was, first %% = the first estimate, then the error at fractions of the run;\n");
  std::printf("step s = the largest change of the estimate at a post beyond the countdown, late s = the same from 10 %% on\n\n");
  std::printf("%-8s %7s %9s %8s %8s %9s %8s |", "sectors", "cost us", "run s", "verdict", "first %", "worst", "at %");
  for (double f : kCurve) std::printf(" %6.0f%%", 100 * f);
  std::printf(" | %7s %7s\n", "step s", "late s");
}

void PrintRun(const char* sectors, std::uint32_t cost, const EstimatedRun& run) {
  const WorstError worst = WorstErrorFrom(run, 0.10);
  const double duration = static_cast<double>(run.durationUs);
  std::printf("%-8s %7u %9.1f %8s %8.1f %+8.1f%% %8.1f |", sectors, static_cast<unsigned>(cost), duration / 1e6,
              run.updated ? "updated" : "FAILED", FirstEstimateAt(run), 100 * worst.error,
              100 * static_cast<double>(worst.atUs) / duration);
  for (double f : kCurve) std::printf(" %+6.1f%%", 100 * ErrorAt(run, static_cast<std::uint64_t>(f * duration)));
  std::printf(" | %7.2f %7.2f\n", LargestStepSeconds(run, 0), LargestStepSeconds(run, 0.10));
}

int RealRun(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s --real DIVISOR COST_US [SCENARIO]\n", argv[0]);
    return 2;
  }
  g_divisor = static_cast<std::uint32_t>(std::max(1ul, std::strtoul(argv[2], nullptr, 10)));
  g_realCostUs = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const char* scenario = argc > 4 ? argv[4] : "success";
  const char* sectors = scenario;
  for (const Case& c : kCases)
    if (std::string(c.scenario) == scenario) sectors = c.sectors;
  char clock[96];
  std::snprintf(clock, sizeof clock, "host clock, pauses divided by %u, requests slept %u us",
                static_cast<unsigned>(g_divisor), static_cast<unsigned>(g_realCostUs));
  PrintHeading(clock);
  const PlatformApi table = RealTable();
  PrintRun(sectors, g_realCostUs, Run(scenario, 0, &table));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--real") return RealRun(argc, argv);
  std::vector<std::uint32_t> costs;
  for (int i = 1; i < argc; ++i) costs.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (costs.empty()) costs = {0, 30, 160};
  PrintHeading("virtual time");
  for (const Case& c : kCases)
    for (std::uint32_t cost : costs) PrintRun(c.sectors, cost, Run(c.scenario, cost));
  return 0;
}
