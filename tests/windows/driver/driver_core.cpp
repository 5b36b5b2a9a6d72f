#include "driver_core.h"


#include "driver_front.h"
#include "modem/modem.h"
#include "scenarios.h"
#include "simulator.h"

namespace driver {

namespace {

const char* const OPEN_REFUSAL_SCENARIOS[] = {"no-modem", "modem-busy", "old-driver"};

void Line(std::string& text, const std::string& key, std::uint64_t value) {
  text += key + "=" + std::to_string(value) + "\n";
}

void Line(std::string& text, const std::string& key, std::uint64_t count, std::uint64_t us) {
  text += key + "=" + std::to_string(count) + " " + std::to_string(us) + "\n";
}

std::uint32_t Scaled(std::uint32_t ms, std::uint32_t percent) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * percent / 100);
}

}  // namespace

bool ScenarioNeedsOpenRefusal(const std::string& name) {
  for (const char* refused : OPEN_REFUSAL_SCENARIOS) {
    if (name == refused) return true;
  }
  return false;
}

std::uint32_t PrescribedPauseMs(std::uint64_t gapUs) {
  if (gapUs < PAUSE_THRESHOLD_US) return 0;
  if (gapUs < 30000) return 2;
  if (gapUs < 400000) return 100;
  return 1000;
}

DriverCore::DriverCore(ClockUs now) : now_(now) {}

DriverCore::~DriverCore() = default;

bool DriverCore::Start(const Settings& settings, std::string& reason) {
  if (ScenarioNeedsOpenRefusal(settings.scenario)) {
    reason = "scenario " + settings.scenario + " acts on the open, which a driver under Wine cannot refuse";
    return false;
  }
  auto world = std::make_unique<sim::Simulator>();
  if (!sim::ApplyScenario(settings.scenario, *world) || !world->modem) {
    reason = "unknown scenario " + settings.scenario;
    return false;
  }
  sim::ModemScenario tuned = world->modem->Scenario();
  tuned.eraseBusyMs = Scaled(tuned.eraseBusyMs, settings.timingPercent);
  tuned.programMsPer64K = Scaled(tuned.programMsPer64K, settings.timingPercent);
  tuned.agentStartMs = Scaled(tuned.agentStartMs, settings.timingPercent);
  world->modem.reset();  // its mappings go before the tuned modem's arrive
  world->modem = std::make_unique<sim::Modem>(*world, tuned);
  // The front keeps the last request only: the driver counts, the tests read
  // the counts, and a full read-back is 127,000 requests.
  world->driver.ClearRequests();
  world_ = std::move(world);
  settings_ = settings;
  scenario_ = settings.scenario;
  startUs_ = now_();
  return true;
}

void DriverCore::AdvanceClock() {
  const std::uint64_t elapsedMs = (now_() - startUs_) / 1000;
  const std::uint64_t clockMs = world_->clock.NowMs();
  if (elapsedMs > clockMs) world_->clock.Advance(elapsedMs - clockMs);
}

void DriverCore::Event(const char* what) {
  events_.push_back(std::to_string(now_()) + " " + what);
}

std::uintptr_t DriverCore::Open(std::uint32_t& error) {
  std::uintptr_t handle = 0;
  error = 0;
  AdvanceClock();
  if (!world_->driver.Open(sim::DEVICE_PATH, handle, error)) {
    Event(("open refused " + std::to_string(error)).c_str());
    return 0;
  }
  Event("open");
  previousLeaveUs_ = 0;  // gaps are counted within one open only
  return handle;
}

void DriverCore::Close(std::uintptr_t handle) {
  std::uint32_t error = 0;
  if (handle != 0) world_->driver.Close(handle, error);
  Event(handle != 0 ? "close" : "close unopened");
  previousLeaveUs_ = 0;
}

std::uint32_t DriverCore::Control(std::uintptr_t handle, std::uint32_t code, const void* in,
                                  std::uint32_t inLength, void* out, std::uint32_t outLength) {
  const std::uint64_t arrived = now_();
  AdvanceClock();
  std::uint32_t error = 0;
  world_->driver.Control(handle, code, in, inLength, out, outLength, error);
  const std::uint64_t left = now_();
  if (error == 0 && code == sim::IOCTL_BEGIN_ACCESS_CODE) Event("begin");
  if (error == 0 && code == sim::IOCTL_END_ACCESS_CODE) Event("end");
  if (error != 0) ++failed_;
  Account(code, inLength, arrived, left);
  return error;
}

void DriverCore::Account(std::uint32_t code, std::uint32_t inLength, std::uint64_t arrived,
                         std::uint64_t left) {
  ++served_;
  if (firstArrivalUs_ == 0) firstArrivalUs_ = arrived;
  if (previousLeaveUs_ != 0 && arrived >= previousLeaveUs_) {
    const std::uint64_t gap = arrived - previousLeaveUs_;
    const std::uint32_t pause = PrescribedPauseMs(gap);
    if (pause == 0) {
      shortGapsUs_ += gap;
    } else {
      PauseBucket& bucket = pauses_[pause];
      ++bucket.count;
      bucket.measuredUs += gap;
    }
  }
  previousLeaveUs_ = left;
  lastLeaveUs_ = left;
  busyUs_ += left - arrived;

  std::string kind = "other";
  std::uint32_t length = inLength;
  const auto& recorded = world_->driver.Requests();
  if (!recorded.empty()) {
    kind = sim::RequestKindName(recorded.back().kind);
    length = recorded.back().length;
    world_->driver.ClearRequests();
  } else if (code == sim::IOCTL_BEGIN_ACCESS_CODE || code == sim::IOCTL_END_ACCESS_CODE) {
    kind = code == sim::IOCTL_BEGIN_ACCESS_CODE ? "begin" : "end";
  }
  RequestGroup& group = groups_[kind + "." + std::to_string(length)];
  ++group.count;
  group.busyUs += left - arrived;
}

std::uint64_t DriverCore::Requests() const { return world_ ? world_->driver.RequestCount() : 0; }

std::string DriverCore::Summary() const {
  std::string text = "scenario=" + scenario_ + "\n";
  Line(text, "timing_percent", settings_.timingPercent);
  if (!world_) return text;
  const sim::ModemScenario& modemScenario = world_->modem->Scenario();
  Line(text, "erase_busy_ms", modemScenario.eraseBusyMs);
  Line(text, "program_ms_per_64k", modemScenario.programMsPer64K);
  Line(text, "agent_start_ms", modemScenario.agentStartMs);
  const sim::DriverFront& front = world_->driver;
  Line(text, "requests", front.RequestCount());
  Line(text, "failed", failed_);
  Line(text, "opens", static_cast<std::uint64_t>(front.Opens()));
  Line(text, "closes", static_cast<std::uint64_t>(front.Closes()));
  Line(text, "begins", static_cast<std::uint64_t>(front.Begins()));
  Line(text, "ends", static_cast<std::uint64_t>(front.Ends()));
  Line(text, "first_request_us", firstArrivalUs_);
  Line(text, "last_request_us", lastLeaveUs_);
  Line(text, "busy_us", busyUs_);
  Line(text, "short_gaps_us", shortGapsUs_);
  for (const auto& [ms, bucket] : pauses_) {
    Line(text, "pause." + std::to_string(ms), bucket.count, bucket.measuredUs);
  }
  for (const auto& [name, group] : groups_) Line(text, "group." + name, group.count, group.busyUs);
  const sim::Modem& modem = *world_->modem;
  Line(text, "agent_running", modem.AgentRunning());
  Line(text, "agent_crashed", modem.AgentCrashed());
  Line(text, "commands", modem.Commands());
  Line(text, "flash_protected", modem.FlashProtected());
  Line(text, "erased_sectors", modem.ErasedSectors().size());
  return text;
}

std::string DriverCore::Events() const {
  std::string text;
  for (const std::string& line : events_) text += line + "\n";
  return text;
}

const std::vector<std::uint8_t>& DriverCore::Flash() const { return world_->modem->Flash(); }

std::vector<std::uint8_t> DriverCore::InitialFlash() const { return world_->modem->InitialFlash(); }

}  // namespace driver
