#include "update_run.h"

#include <cstring>

#include "device/driver_channel.h"
#include "engine/agent_protocol.h"
#include "engine/flash_geometry.h"
#include "engine/update_procedure.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "ui/notification_sinks.h"

namespace reliability {

const char SUCCESS_TEXT[] = "Модем успешно обновлен.";
const char ERROR_MARK[] = "ОШИБКА:";

bool RunOutcome::LoggedSuccess() const { return log.find(SUCCESS_TEXT) != std::string::npos; }
bool RunOutcome::LoggedError() const { return log.find(ERROR_MARK) != std::string::npos; }

class UpdateRun::LogSink : public MainDialogSink {
 public:
  explicit LogSink(RunOutcome& outcome) : outcome_(outcome) {}
  void AppendLogText(const char* text) override {
    outcome_.lines.emplace_back(text);
    outcome_.log += text;
  }
  void PostProgress(int, std::int32_t) override {}

 private:
  RunOutcome& outcome_;
};

namespace {

// Thrown out of the seam when a run has lost all bounds; RunUpdate unwinds.
struct RunawayRun {};

struct ActiveRun {
  const RunSetup* setup = nullptr;
  sim::Simulator* world = nullptr;
  SeamRecord* seam = nullptr;
  std::uint64_t startMs = 0;
  DeviceHandle device = INVALID_DEVICE_HANDLE;
};
ActiveRun g_run;

std::uint32_t LoadLittle(const void* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

DeviceHandle GuardedOpen(const char* path) {
  const DeviceHandle handle = SimPlatformApi().openDevice(path);
  if (handle != INVALID_DEVICE_HANDLE) {
    ++g_run.seam->opens;
    g_run.device = handle;
  }
  return handle;
}

void GuardedClose(DeviceHandle device) {
  if (device != INVALID_DEVICE_HANDLE && device == g_run.device) {
    ++g_run.seam->closes;
    g_run.device = INVALID_DEVICE_HANDLE;
  } else {
    ++g_run.seam->strayCloses;
  }
  SimPlatformApi().closeDevice(device);
}

bool GuardedControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                    void* out, std::uint32_t outLength) {
  if (g_run.seam->requests >= g_run.setup->runawayRequests) throw RunawayRun{};
  ++g_run.seam->requests;
  // The address goes first: in and out may be the same buffer.
  const std::uint32_t address = in != nullptr && inLength >= 4 ? LoadLittle(in) : 0;
  const bool ok = SimPlatformApi().deviceIoControl(device, code, in, inLength, out, outLength);
  if (code == IOCTL_BEGIN_ACCESS || code == IOCTL_END_ACCESS)
    g_run.seam->access.push_back({code == IOCTL_BEGIN_ACCESS, ok});
  if (ok && code == IOCTL_READ && inLength == 4 && outLength == 4 && g_run.setup->wordAnswer) {
    std::uint32_t value = LoadLittle(out);
    g_run.setup->wordAnswer(address, value);
    std::memcpy(out, &value, 4);
  }
  return ok;
}

void GuardedSleep(std::uint32_t milliseconds) {
  ++g_run.seam->sleeps;
  SimPlatformApi().sleep(milliseconds);
  if (g_run.world->clock.NowMs() - g_run.startMs > g_run.setup->runawayMs) throw RunawayRun{};
}

const PlatformApi& GuardedPlatform() {
  static const PlatformApi api = [] {
    PlatformApi table = SimPlatformApi();
    table.openDevice = GuardedOpen;
    table.closeDevice = GuardedClose;
    table.deviceIoControl = GuardedControl;
    table.sleep = GuardedSleep;
    return table;
  }();
  return api;
}

void ResetEngineState() {
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  StartAgentSession();
}

}  // namespace

UpdateRun::UpdateRun(const RunSetup& setup)
    : setup_(setup), world_(std::make_unique<sim::Simulator>()), sink_(std::make_unique<LogSink>(outcome_)) {
  PlatformInstall(nullptr);
  SimPlatformAttach(world_.get());
  ResetEngineState();
  sim::SetUpStandardHost(*world_, *setup_.image);
  if (setup_.initialFlash) {
    sim::ModemScenario blank = setup_.modem;
    blank.priorSeed = 0;
    world_->modem = std::make_unique<sim::Modem>(*world_, blank);
    world_->modem->MutableFlash() = *setup_.initialFlash;
  } else {
    world_->modem = std::make_unique<sim::Modem>(*world_, setup_.modem);
  }
  world_->driver.SetRecording(setup_.recordRequests);
  if (setup_.arrange) setup_.arrange(*world_);
}

UpdateRun::~UpdateRun() {
  g_pMainDialog = nullptr;
  PlatformInstall(nullptr);
  ResetEngineState();
  SimPlatformAttach(nullptr);
  g_run = ActiveRun{};
}

const RunOutcome& UpdateRun::Execute() {
  g_run = ActiveRun{&setup_, world_.get(), &outcome_.seam, world_->clock.NowMs(), INVALID_DEVICE_HANDLE};
  g_pMainDialog = sink_.get();
  PlatformInstall(&GuardedPlatform());
  try {
    outcome_.result = RunUpdate();
    outcome_.returned = true;
  } catch (const RunawayRun&) {
    outcome_.returned = false;
  }
  PlatformInstall(nullptr);
  g_pMainDialog = nullptr;
  outcome_.elapsedMs = world_->clock.NowMs() - g_run.startMs;
  // The device goes on with what it was doing after the program has let go.
  world_->clock.Advance(setup_.settleMs);
  return outcome_;
}

}  // namespace reliability
