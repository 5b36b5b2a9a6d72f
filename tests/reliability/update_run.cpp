/*
 * Runs one update against the simulator by putting a table of wrappers between the engine and the
 * simulated platform. Execute points g_run at the run's setup, world and outcome, installs the
 * table and calls RunUpdate; the wrappers find the run through g_run, because the entries are
 * plain function pointers with no context argument. Counted calls pass BeforeCall, which numbers
 * them and throws at the one chosen for the kill; a runaway also leaves as an exception, and
 * Execute catches both. EndProcess then empties the engine's module state and hands the world on,
 * so that another UpdateRun can start in it.
 */
#include "update_run.h"

#include <cstring>

#include "device/driver_channel.h"
#include "engine/agent_protocol.h"
#include "engine/flash_geometry.h"
#include "engine/update_procedure.h"
#include "host/block_journal.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "ui/notification_sinks.h"

namespace reliability {

// Searched for byte by byte in the log, so it must match the program's wording and encoding
// exactly.
const char SUCCESS_TEXT[] = "Модем успешно обновлен.";
const char ERROR_MARK[] = "ОШИБКА:";

bool RunOutcome::LoggedSuccess() const { return log.find(SUCCESS_TEXT) != std::string::npos; }
bool RunOutcome::LoggedError() const { return log.find(ERROR_MARK) != std::string::npos; }

// Holds a reference to outcome_, which is declared after sink_ and so is not yet constructed when
// this constructor runs: binding the reference is allowed there, using it is not.
class UpdateRun::LogSink : public MainDialogSink {
 public:
  LogSink(RunOutcome& outcome, bool answerYes) : outcome_(outcome), answerYes_(answerYes) {}
  void AppendLogText(const char* text) override {
    outcome_.lines.emplace_back(text);
    // Joined without separators, so a marker split over two appends is still found in log, while
    // lines keeps the pieces apart.
    outcome_.log += text;
  }
  void PostProgress(int, std::int32_t) override {}
  bool AskYesNo(const char* text) override {
    outcome_.questions.emplace_back(text);
    return answerYes_;
  }

 private:
  RunOutcome& outcome_;
  bool answerYes_;
};

namespace {

// Thrown out of the seam when a run has lost all bounds; RunUpdate unwinds.
struct RunawayRun {};
// Thrown out of the seam where the program dies.
struct ProgramKilled {};

// startMs is the world's clock at the start of this run. A world taken over from an earlier run
// does not start at zero, so limits and durations are differences from it.
struct ActiveRun {
  const RunSetup* setup = nullptr;
  sim::Simulator* world = nullptr;
  RunOutcome* outcome = nullptr;
  std::uint64_t startMs = 0;
  DeviceHandle device = INVALID_DEVICE_HANDLE;
};
ActiveRun g_run;

std::uint32_t LoadLittle(const void* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Whether a call leaves something a later run of the program finds on the
// host. Memory and handles die with the process; a service's state does not.
enum class HostEffect { None, Lasting };

// Before a counted call: false when the program is dead and the call must not
// be made.
bool BeforeCall(HostEffect effect) {
  RunOutcome& outcome = *g_run.outcome;
  // Reached when clean-up code run by the unwinding calls the seam again: the call is refused and
  // counted, so the host stays as the kill left it.
  if (outcome.killed) {
    ++outcome.callsAfterKill;
    return false;
  }
  // Taken before the counters move, so it describes the state ahead of this call. With killAtCall
  // 3, calls 0, 1 and 2 are made, the hook still sees point 3, and calls stays at 3.
  const CallPoint point{outcome.calls, outcome.seam.requests, outcome.hostChanges};
  if (g_run.setup->beforeCall) g_run.setup->beforeCall(point);
  if (point.call == g_run.setup->killAtCall) {
    outcome.killed = true;
    throw ProgramKilled{};
  }
  ++outcome.calls;
  if (effect == HostEffect::Lasting) ++outcome.hostChanges;
  return true;
}

// The simulator side's entry, counted as a point where the program can die.
template <typename Entry>
struct CountedEntry;
template <typename R, typename... A>
struct CountedEntry<R (*PlatformApi::*)(A...)> {
  // The entry is a template argument, so each one gets a function of its own whose plain address
  // fits the table.
  template <R (*PlatformApi::*E)(A...), HostEffect effect>
  static R Call(A... arguments) {
    // R() is false, zero or null for the simple result types, and is also valid when R is void.
    if (!BeforeCall(effect)) return R();
    return (SimPlatformApi().*E)(arguments...);
  }
};
template <auto E, HostEffect effect = HostEffect::None>
constexpr auto Counted = CountedEntry<decltype(E)>::template Call<E, effect>;

DeviceHandle GuardedOpen(const char* path) {
  // Refuses with the invalid handle explicitly, as a zero value could pass for an open device.
  if (!BeforeCall(HostEffect::None)) return INVALID_DEVICE_HANDLE;
  const DeviceHandle handle = SimPlatformApi().openDevice(path);
  if (handle != INVALID_DEVICE_HANDLE) {
    ++g_run.outcome->seam.opens;
    g_run.device = handle;
  }
  return handle;
}

void GuardedClose(DeviceHandle device) {
  if (!BeforeCall(HostEffect::None)) return;
  if (device != INVALID_DEVICE_HANDLE && device == g_run.device) {
    ++g_run.outcome->seam.closes;
    // Forgetting the handle makes a second close of it count as stray; a stray close is still
    // passed on to the simulator.
    g_run.device = INVALID_DEVICE_HANDLE;
  } else {
    ++g_run.outcome->seam.strayCloses;
  }
  SimPlatformApi().closeDevice(device);
}

bool GuardedControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                    void* out, std::uint32_t outLength) {
  if (!BeforeCall(HostEffect::None)) return false;
  SeamRecord& seam = g_run.outcome->seam;
  if (seam.requests >= g_run.setup->runawayRequests) throw RunawayRun{};
  // Compared before the count moves on, so the index starts at 0, and the power is gone before
  // this same request is forwarded.
  if (seam.requests == g_run.setup->powerCutAtRequest) g_run.world->modem->CutPower();
  // Counted before the outcome is known, so failed requests count too.
  ++seam.requests;
  // The address goes first: in and out may be the same buffer.
  const std::uint32_t address = in != nullptr && inLength >= 4 ? LoadLittle(in) : 0;
  const bool ok = SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
  if (code == IOCTL_BEGIN_ACCESS || code == IOCTL_END_ACCESS)
    seam.access.push_back({code == IOCTL_BEGIN_ACCESS, ok});
  // Four bytes in and four out mark a single-word read; longer reads and failed ones keep the
  // device's own answer.
  if (ok && code == IOCTL_READ && inLength == 4 && outLength == 4 && g_run.setup->wordAnswer) {
    std::uint32_t value = LoadLittle(out);
    g_run.setup->wordAnswer(address, value);
    std::memcpy(out, &value, 4);
  }
  return ok;
}

void GuardedSleep(std::uint32_t milliseconds) {
  ++g_run.outcome->seam.sleeps;
  SimPlatformApi().sleep(milliseconds);
  // Catches a wait loop that makes no device requests, which the request limit would miss. The
  // check follows the sleep because that is what moves the virtual clock.
  if (g_run.world->clock.NowMs() - g_run.startMs > g_run.setup->runawayMs) throw RunawayRun{};
}

// Every entry is wrapped: a new one must be placed here, as a point where the
// program can die, and marked when what it does outlasts the process.
static_assert(sizeof(PlatformApi) == 27 * sizeof(void (*)()),
              "a new seam entry: wrap it in GuardedPlatform (update_run.cpp), counted, with its HostEffect");

// Built once and shared by successive runs, which works because the wrappers keep nothing of a run
// outside g_run. The designated initializers must follow the order of the members in PlatformApi.
const PlatformApi& GuardedPlatform() {
  static const PlatformApi api = {
      .openDevice = GuardedOpen,
      .deviceIoControl = GuardedControl,
      .closeDevice = GuardedClose,
      .lastError = SimPlatformApi().lastError,
      .sleep = GuardedSleep,
      .monotonicMicroseconds = SimPlatformApi().monotonicMicroseconds,
      .findImage = Counted<&PlatformApi::findImage>,
      .windowsDirectory = Counted<&PlatformApi::windowsDirectory>,
      .systemDirectory = Counted<&PlatformApi::systemDirectory>,
      .fileReadable = Counted<&PlatformApi::fileReadable>,
      .allocate = Counted<&PlatformApi::allocate>,
      .release = Counted<&PlatformApi::release>,
      .openServiceManager = Counted<&PlatformApi::openServiceManager>,
      .openService = Counted<&PlatformApi::openService>,
      .stopService = Counted<&PlatformApi::stopService, HostEffect::Lasting>,
      .startService = Counted<&PlatformApi::startService, HostEffect::Lasting>,
      .closeServiceHandle = Counted<&PlatformApi::closeServiceHandle>,
      .programDataFolder = Counted<&PlatformApi::programDataFolder>,
      .createPrivateFolder = Counted<&PlatformApi::createPrivateFolder, HostEffect::Lasting>,
      .checkPrivateFolder = Counted<&PlatformApi::checkPrivateFolder>,
      .writeFileDurably = Counted<&PlatformApi::writeFileDurably, HostEffect::Lasting>,
      .readFile = Counted<&PlatformApi::readFile>,
      .removeFile = Counted<&PlatformApi::removeFile, HostEffect::Lasting>,
      .removeFolder = Counted<&PlatformApi::removeFolder, HostEffect::Lasting>,
      .listFiles = Counted<&PlatformApi::listFiles>,
      .localTime = Counted<&PlatformApi::localTime>,
      .powerStatus = Counted<&PlatformApi::powerStatus>,
  };
  return api;
}

// Needs a world attached and the wrappers out: after a kill they would refuse the releases and
// count them in callsAfterKill.
void ResetEngineState() {
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  BlockJournalResetForTests();
  StartAgentSession();
}

}  // namespace

UpdateRun::UpdateRun(const RunSetup& setup)
    : setup_(setup), world_(std::make_unique<sim::Simulator>()), sink_(std::make_unique<LogSink>(outcome_, setup.answerYes)) {
  PlatformInstall(nullptr);
  SimPlatformAttach(world_.get());
  ResetEngineState();
  sim::SetUpStandardHost(*world_, *setup_.image);
  if (setup_.initialFlash) {
    // The modem is built without its prior content, since the copy below replaces the whole array.
    sim::ModemScenario blank = setup_.modem;
    blank.priorSeed = 0;
    world_->modem = std::make_unique<sim::Modem>(*world_, blank);
    world_->modem->MutableFlash() = *setup_.initialFlash;
  } else {
    world_->modem = std::make_unique<sim::Modem>(*world_, setup_.modem);
  }
  world_->driver.SetRecording(setup_.recordRequests);
  // Comes last, so that the standard host and the new modem do not overwrite what it changes.
  if (setup_.arrange) setup_.arrange(*world_);
}

// The setup's modem, initialFlash and image are not used here: flash, files and services come from
// the world passed in, which must not be null.
UpdateRun::UpdateRun(const RunSetup& setup, std::unique_ptr<sim::Simulator> world)
    : setup_(setup), world_(std::move(world)), sink_(std::make_unique<LogSink>(outcome_, setup.answerYes)) {
  PlatformInstall(nullptr);
  SimPlatformAttach(world_.get());
  ResetEngineState();  // a fresh process
  world_->driver.SetRecording(setup_.recordRequests);
  if (setup_.arrange) setup_.arrange(*world_);
}

UpdateRun::~UpdateRun() {
  g_pMainDialog = nullptr;
  PlatformInstall(nullptr);
  // After EndProcess world_ is null and the engine state has already been given back. The detach
  // below still happens, so this object must be gone before the next UpdateRun is constructed.
  if (world_) ResetEngineState();
  SimPlatformAttach(nullptr);
  g_run = ActiveRun{};
}

// Afterwards World and Execute must not be used, while Outcome stays readable.
std::unique_ptr<sim::Simulator> UpdateRun::EndProcess() {
  PlatformInstall(nullptr);
  ResetEngineState();  // gives the host back the work buffer and the service manager handle
  SimPlatformAttach(nullptr);
  return std::move(world_);
}

const RunOutcome& UpdateRun::Execute() {
  g_run = ActiveRun{&setup_, world_.get(), &outcome_, world_->clock.NowMs(), INVALID_DEVICE_HANDLE};
  g_pMainDialog = sink_.get();
  // The modem's counter runs on across runs in one world, so the run's share is a difference.
  const std::uint64_t flashBefore = world_->modem->FlashChanges();
  PlatformInstall(&GuardedPlatform());
  try {
    outcome_.result = RunUpdate();
    outcome_.returned = true;
  } catch (const RunawayRun&) {
    outcome_.returned = false;
  } catch (const ProgramKilled&) {
    outcome_.returned = false;
  }
  PlatformInstall(nullptr);
  g_pMainDialog = nullptr;
  // Time and flash changes are taken before the settling time, so a programming that finishes
  // during it shows in the flash but not in flashChanges.
  outcome_.elapsedMs = world_->clock.NowMs() - g_run.startMs;
  outcome_.flashChanges = world_->modem->FlashChanges() - flashBefore;
  // The device goes on with what it was doing after the program has let go.
  world_->clock.Advance(setup_.settleMs);
  return outcome_;
}

}  // namespace reliability
