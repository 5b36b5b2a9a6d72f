// What a default update costs against the modem model: the driver requests by
// kind and by stage, the virtual time the modem sees, and the host CPU time
// of the whole run; and what the preserved block costs a large-sector update
// (its reads and read-back, its journal on the host). Prints figures; judges
// nothing.
//
//   bench_update [runs]     runs of the timed whole update (default 5)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/agent_protocol.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "engine/update_procedure.h"
#include "host/block_journal.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "ui/notification_sinks.h"
#include "update_stages.h"

extern const unsigned char EmbeddedFirmwareImage[];
extern const std::uint32_t EmbeddedFirmwareImageLength;

namespace {

// The order here is the column order of the stage table: KindIndex turns a kind into its position,
// and StageFigures::requests is indexed by that position.
constexpr sim::RequestKind kKinds[] = {sim::RequestKind::ReadWord,   sim::RequestKind::ReadBlock,
                                       sim::RequestKind::WriteWord,  sim::RequestKind::WriteBlock,
                                       sim::RequestKind::BeginAccess, sim::RequestKind::EndAccess};
constexpr std::size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// Counts log lines and notes the verdict; shows nothing.
class QuietDialog : public MainDialogSink {
 public:
  // The verdict is recognised by comparing the whole line, line end included. If the program's
  // wording changes, this text must change with it, or successful runs are reported as not
  // updated.
  void AppendLogText(const char* text) override {
    ++lines;
    if (std::string(text) == "Модем успешно обновлен.\r\n") updated = true;
  }
  void PostProgress(int, std::int32_t) override {}
  int lines = 0;
  bool updated = false;
};

// One simulated host for one run. The platform, the channel, the geometry, the package and
// g_pMainDialog are shared by the whole process, so two of these must not be alive at once.
struct World {
  std::unique_ptr<sim::Simulator> sim = std::make_unique<sim::Simulator>();
  QuietDialog dialog;

  explicit World(const char* scenario = "success") {
    PlatformInstall(nullptr);
    SimPlatformAttach(sim.get());
    DriverChannelResetForTests();
    FlashGeometryResetForTests();
    FirmwarePackageResetForTests();
    StartAgentSession();
    sim::SetUpStandardHost(*sim, std::vector<std::uint8_t>(EmbeddedFirmwareImage,
                                                           EmbeddedFirmwareImage + EmbeddedFirmwareImageLength));
    // The scenario changes the standard host, so it is applied after the set-up.
    sim::ApplyScenario(scenario, *sim);
    g_pMainDialog = &dialog;
  }
  // Undoes the registrations before the members go: the dialog pointer is cleared first, the
  // package is reset while the simulator is still attached, and the simulator is detached before
  // its unique_ptr frees it.
  ~World() {
    g_pMainDialog = nullptr;
    FirmwarePackageResetForTests();
    SimPlatformAttach(nullptr);
  }
};

// total also counts requests of kinds outside kKinds, so it can exceed the sum of the array.
struct StageFigures {
  const char* name;
  std::array<std::uint64_t, kKindCount> requests{};
  std::uint64_t total = 0;
  std::uint64_t virtualMs = 0;
};

// Gives kKindCount for a kind that has no column; StagedRun checks for this before it uses the
// index.
std::size_t KindIndex(sim::RequestKind kind) {
  for (std::size_t i = 0; i < kKindCount; ++i)
    if (kKinds[i] == kind) return i;
  return kKindCount;
}

// The stages in the update's own order, each measured from the requests the
// driver recorded while it ran.
bool StagedRun(std::vector<StageFigures>& stages) {
  World world;
  // A reference to the driver's own list, not a copy, so it grows as the stages run. Recording
  // must stay on here.
  const auto& requests = world.sim->driver.Requests();
  bool ok = true;
  // The list's length before the stage marks where its requests begin: with 10 recorded before and
  // 14 after, entries 10 to 13 are the stage's. The clock is read the same way, before and after.
  auto measure = [&](const char* name, auto&& stage) {
    const std::size_t first = requests.size();
    const std::uint64_t startMs = world.sim->clock.NowMs();
    stage();
    StageFigures figures{name};
    for (std::size_t i = first; i < requests.size(); ++i) {
      const std::size_t kind = KindIndex(requests[i].kind);
      if (kind < kKindCount) ++figures.requests[kind];
      ++figures.total;
    }
    figures.virtualMs = world.sim->clock.NowMs() - startMs;
    stages.push_back(figures);
  };
  PostProgressReset(1);
  // After a failure the && skips the guarded stages that follow, and they show no requests of
  // their own. The calls report success differently, some with 0 and some with 1, so each is
  // compared with its own value.
  measure("firmware", [&] { ok = ok && PrepareFirmware() == 0; });
  measure("open", [&] { ok = ok && OpenDevice() == 0 && BeginChipAccess() == 1; });
  measure("geometry", [&] { ok = ok && DiscoverFlashGeometry() == 0; });
  measure("chip", [&] { PrepareChip(); });
  measure("agent", [&] { ok = ok && LoadFlashAgent() == 1; });
  measure("writer", [&] { ok = ok && WriteImage() == 0; });
  measure("verifier", [&] { VerifyImage(); });
  // Runs even after a failed stage. Chip access ends before the device closes, because the end
  // request needs the open device.
  measure("clean-up", [&] {
    EndChipAccess();
    CloseDevice();
    ReleaseFirmware();
  });
  // VerifyImage's outcome is not part of ok; it counts through the success line that QuietDialog
  // looks for.
  return ok && world.dialog.updated;
}

// WholeRun fills this by position, so the order of the fields matters. cpuMs and wallMs are host
// time, virtualMs is the simulator's clock.
struct TimedRun {
  double cpuMs;
  double wallMs;
  std::uint64_t virtualMs;
  std::uint64_t requests;
  bool updated;
};

// The World is built before the clocks start and destroyed after they stop, so neither its set-up
// nor its clean-up is timed.
TimedRun WholeRun() {
  World world;
  world.sim->driver.SetRecording(false);  // the update's cost, not the recorder's
  const std::clock_t cpu0 = std::clock();
  const auto wall0 = std::chrono::steady_clock::now();
  RunUpdate();
  const auto wall1 = std::chrono::steady_clock::now();
  const std::clock_t cpu1 = std::clock();
  // The number of requests comes from the driver's counter, because with recording off the list
  // cannot supply it.
  return {1000.0 * static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC,
          std::chrono::duration<double, std::milli>(wall1 - wall0).count(), world.sim->clock.NowMs(),
          world.sim->driver.RequestCount(), world.dialog.updated};
}

void PrintStages(const std::vector<StageFigures>& stages) {
  std::printf("%-10s", "stage");
  for (sim::RequestKind kind : kKinds) std::printf(" %11s", sim::RequestKindName(kind));
  std::printf(" %9s %12s\n", "total", "virtual ms");
  // The last row is added up while the others are printed, columns and totals separately.
  StageFigures sum{"all"};
  for (const StageFigures& s : stages) {
    std::printf("%-10s", s.name);
    for (std::size_t k = 0; k < kKindCount; ++k) {
      std::printf(" %11llu", static_cast<unsigned long long>(s.requests[k]));
      sum.requests[k] += s.requests[k];
    }
    std::printf(" %9llu %12llu\n", static_cast<unsigned long long>(s.total),
                static_cast<unsigned long long>(s.virtualMs));
    sum.total += s.total;
    sum.virtualMs += s.virtualMs;
  }
  std::printf("%-10s", sum.name);
  for (std::size_t k = 0; k < kKindCount; ++k)
    std::printf(" %11llu", static_cast<unsigned long long>(sum.requests[k]));
  std::printf(" %9llu %12llu\n", static_cast<unsigned long long>(sum.total),
              static_cast<unsigned long long>(sum.virtualMs));
}

// A request's round trip to a driver under Wine, as measured there
// (windows-notes): what a request costs on a real system, roughly.
constexpr double kWineRequestUs = 160.0;

// Keeps recording on, unlike WholeRun, because MapStages works from the recorded requests.
void LargeSectorFigures() {
  World world("large-sectors");
  RunUpdate();
  const auto& requests = world.sim->driver.Requests();
  const sim::StageMap map = sim::MapStages(requests, true);
  // Counts how many entries of the stage map carry the given stage.
  const auto count = [&map](sim::UpdateStage stage) {
    return static_cast<unsigned long long>(std::count(map.stages.begin(), map.stages.end(), stage));
  };
  unsigned long long written = 0, removed = 0;
  for (const std::string& event : world.sim->host.fileEvents) {
    // rfind with position 0 tests for a prefix: it can match at the start alone. The rest of the
    // event is not examined, so a write or removal counts whatever file it names.
    if (event.rfind("write ", 0) == 0) ++written;
    if (event.rfind("remove ", 0) == 0) ++removed;
  }
  std::printf("large sectors: scenario \"large-sectors\", 128 KiB sectors, the same image\n");
  std::printf("  requests      %llu, of which the block read twice before the first sector %llu, read back after it %llu\n",
              static_cast<unsigned long long>(requests.size()), count(sim::UpdateStage::PreservedRead),
              count(sim::UpdateStage::PreservedCheck));
  // Calculated, not measured: 1000 read-back requests at 160 us would print as 0.16 s.
  std::printf("  the read-back at %.0f us a request (a driver under Wine): %.2f s\n", kWineRequestUs,
              static_cast<double>(count(sim::UpdateStage::PreservedCheck)) * kWineRequestUs / 1e6);
  std::printf("  virtual time  %llu ms (requests cost no virtual time here)\n",
              static_cast<unsigned long long>(world.sim->clock.NowMs()));
  std::printf("  journal       %llu written (%u bytes each, flushed before the first erase), %llu removed\n", written,
              static_cast<unsigned>(JOURNAL_FILE_SIZE), removed);
  std::printf("  verdict       %s\n", world.dialog.updated ? "updated" : "NOT updated");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max lifts that to 1. At least one run is needed,
  // because front(), back() and the median below read from the lists without checking for empty
  // ones.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf("default update: scenario \"success\", image %u bytes, 64 KiB sectors\n\n",
              static_cast<unsigned>(EmbeddedFirmwareImageLength));

  std::vector<StageFigures> stages;
  const bool updated = StagedRun(stages);
  std::printf("driver requests by stage and kind (stages called one by one, in the update's order):\n");
  PrintStages(stages);
  std::printf("verdict: %s\n\n", updated ? "updated" : "NOT updated");

  std::vector<TimedRun> timed;
  // Each run builds a World of its own, so none starts from the state another left.
  for (int i = 0; i < runs; ++i) timed.push_back(WholeRun());
  std::vector<double> cpu;
  for (const TimedRun& t : timed) cpu.push_back(t.cpuMs);
  // Sorted so that the ends are the minimum and maximum. With 5 runs the median is index 2; with
  // an even number it is the upper of the middle two, index 2 of 4.
  std::sort(cpu.begin(), cpu.end());
  std::printf("whole update (RunUpdate), %d runs, request recording off:\n", runs);
  // Requests, virtual time and verdict are taken from the first run, not averaged; the CPU figures
  // use all the runs.
  std::printf("  requests      %llu\n", static_cast<unsigned long long>(timed.front().requests));
  std::printf("  virtual time  %llu ms (%.1f s)\n", static_cast<unsigned long long>(timed.front().virtualMs),
              static_cast<double>(timed.front().virtualMs) / 1000.0);
  // std::clock is the process's CPU time on POSIX, elapsed time on Windows.
  std::printf("  host CPU time min %.1f ms, median %.1f ms, max %.1f ms\n", cpu.front(), cpu[cpu.size() / 2],
              cpu.back());
  std::printf("  wall time (last run) %.1f ms\n", timed.back().wallMs);
  std::printf("  verdict       %s\n\n", timed.front().updated ? "updated" : "NOT updated");
  LargeSectorFigures();
  // The exit code is 0 whatever the verdicts say.
  return 0;
}
