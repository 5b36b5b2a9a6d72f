/*
 * Plays device requests against a simulated modem and measures the time between them. Start has to
 * succeed before opens and requests, which use world_ directly. Control brings the modem's clock
 * up to date, lets the front serve the request and passes its times to Account, which has
 * AccountGap sort the gap since the previous request by the pause rules. previous_ and
 * previousLeaveUs_ carry that state between requests; a close or a successful open zeroes the
 * latter, so the next gap goes uncounted. There is no locking, so the caller must keep calls on
 * one object from overlapping.
 */
#include "driver_core.h"

#include "driver_front.h"
#include "driver_protocol.h"
#include "modem/device_map.h"
#include "modem/modem.h"
#include "scenarios.h"
#include "request_trace.h"
#include "simulator.h"

namespace driver {

namespace {

void Line(std::string& text, const std::string& key, std::uint64_t value) {
  text += key + "=" + std::to_string(value) + "\n";
}

void Line(std::string& text, const std::string& key, std::uint64_t count, std::uint64_t us) {
  text += key + "=" + std::to_string(count) + " " + std::to_string(us) + "\n";
}

// Upper bounds of the gap classes, in us: the round trip's spread, the short
// pauses and their overshoot, the long ones.
const std::uint64_t GAP_CLASSES_US[] = {100,   200,   300,    500,    1000,    1500,   2000,
                                        2500,  3000,  5000,   10000,  30000,   100000, 102000,
                                        110000, 150000, 400000, 1000000, 1002000, 1010000, ~0ull};

// The bounds are exclusive and ascending, so the first one above the gap names its class: 99 us
// falls in class 100, while 100 us falls in class 200.
std::uint64_t GapClass(std::uint64_t gapUs) {
  for (std::uint64_t upper : GAP_CLASSES_US) {
    if (gapUs < upper) return upper;
  }
  return ~0ull;
}

// Multiplies in 64 bits so that a large ms cannot overflow before the division, then drops the
// fraction: 400 ms at 25 per cent gives 100.
std::uint32_t Scaled(std::uint32_t ms, std::uint32_t percent) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * percent / 100);
}

// Assembles the word byte by byte, so the data needs no alignment; the caller guarantees four
// readable bytes.
std::uint32_t LoadLittle(const void* data) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A request as the pause rules see it, from its raw input before it is served.
SeenRequest Decoded(std::uint32_t code, const void* in, std::uint32_t inLength) {
  using Kind = sim::RequestKind;
  SeenRequest seen{Kind::Other, 0, 0};
  if (in == nullptr) return seen;
  if (code == sim::IOCTL_READ_CODE && inLength >= 4) {
    // The value stays 0 because a read's word is not known before it is served; the pause rules do
    // not look at it for reads.
    seen = {inLength == 4 ? Kind::ReadWord : Kind::ReadBlock, LoadLittle(in), 0};
  } else if (code == sim::IOCTL_WRITE_CODE && inLength == 8) {
    // A word write carries its value first and its address second, so the address is at offset 4.
    seen = {Kind::WriteWord, LoadLittle(static_cast<const std::uint8_t*>(in) + 4), LoadLittle(in)};
  } else if (code == sim::IOCTL_WRITE_BLOCK_CODE && inLength >= 4) {
    seen = {Kind::WriteBlock, LoadLittle(in), 0};
  } else if (code == sim::IOCTL_BEGIN_ACCESS_CODE) {
    seen.kind = Kind::BeginAccess;
  } else if (code == sim::IOCTL_END_ACCESS_CODE) {
    seen.kind = Kind::EndAccess;
  }
  return seen;
}

}  // namespace

bool ScenarioNeedsOpenRefusal(const std::string& name) { return sim::ScenarioOpenError(name) != 0; }

std::uint32_t PrescribedPauseMs(const SeenRequest& before, const SeenRequest& after) {
  namespace dev = sim::device;
  using Kind = sim::RequestKind;
  constexpr std::uint32_t WRITE_ENABLE = 0x06000000, WRITE_STATUS = 0x01000000;
  constexpr std::uint32_t READ_STATUS = 0x05000000, SECTOR_ERASE = 0xD8000000;
  // A read of CRASH_CODE marks the start of another polling pass, which tells a poll that slept
  // from one that ended.
  const bool crashTestFollows = after.kind == Kind::ReadWord && after.address == dev::CRASH_CODE;
  if (before.kind == Kind::WriteWord) {
    if (before.address == dev::CHIP_CONTROL_030) return 2;
    if (before.address != dev::SPI_COMMAND) return 0;
    if (before.value == WRITE_ENABLE) {
      // Write enable comes before both the status write and the erase, so only the request after
      // it tells whether the 2 ms pause applies.
      const bool unprotect = after.kind == Kind::WriteWord && after.address == dev::SPI_COMMAND &&
                             after.value == WRITE_STATUS;
      return unprotect ? 2 : 0;
    }
    if (before.value == WRITE_STATUS) return 2;
    // The sector address shares the word with the command, so only the top byte is compared:
    // 0xD8C60000 masks to 0xD8000000.
    if ((before.value & 0xFF000000) == SECTOR_ERASE) return 100;
    if (before.value == READ_STATUS) return 100;
    return 0;
  }
  if (before.kind == Kind::ReadWord && crashTestFollows) {
    if (before.address == dev::MAILBOX + dev::MB_DONE) return 1000;
    if (before.address == dev::AGENT_READY || before.address == dev::MAILBOX + dev::MB_STATUS) return 100;
  }
  return 0;
}

DriverCore::DriverCore(ClockUs now) : now_(now) {}

// Defined here, where Simulator is a complete type, because the header only declares it and
// unique_ptr needs the full type to delete it.
DriverCore::~DriverCore() = default;

bool DriverCore::Start(const Settings& settings, std::string& reason) {
  if (ScenarioNeedsOpenRefusal(settings.scenario)) {
    reason = "scenario " + settings.scenario + " acts on the open, which a driver under Wine cannot refuse";
    return false;
  }
  // The world is built in a local and moved into world_ at the end, so a refused scenario leaves
  // the current world and settings as they were.
  auto world = std::make_unique<sim::Simulator>();
  if (!sim::ApplyScenario(settings.scenario, *world) || !world->modem) {
    reason = "unknown scenario " + settings.scenario;
    return false;
  }
  if (!settings.pacedByPauses) {
    // The scenario is copied out before the modem holding it is destroyed; the new modem is then
    // built from the copy with shorter or longer timings.
    sim::ModemScenario tuned = world->modem->Scenario();
    tuned.eraseBusyMs = Scaled(tuned.eraseBusyMs, settings.timingPercent);
    tuned.programMsPer64K = Scaled(tuned.programMsPer64K, settings.timingPercent);
    tuned.agentStartMs = Scaled(tuned.agentStartMs, settings.timingPercent);
    world->modem.reset();  // its mappings go before the tuned modem's arrive
    world->modem = std::make_unique<sim::Modem>(*world, tuned);
  }
  // The front keeps the last request only: the driver counts, the tests read
  // the counts, and a full read-back is 127,000 requests.
  world->driver.ClearRequests();
  world_ = std::move(world);
  settings_ = settings;
  scenario_ = settings.scenario;
  startUs_ = now_();
  return true;
}

// The program's sleeps lie between the requests they follow, as the rules
// tell them, so the clock gets them before the request after them is served.
void DriverCore::AdvanceByPause(std::uint32_t code, const void* in, std::uint32_t inLength) {
  if (!havePrevious_) return;
  const std::uint32_t pause = PrescribedPauseMs(previous_, Decoded(code, in, inLength));
  if (pause != 0) world_->clock.Advance(pause);
}

// Compares total elapsed time with the modem's clock instead of adding up steps, so fractions of a
// millisecond are not lost between calls: two calls 600 us apart reach 1 ms at the second. A modem
// clock already ahead is left alone.
void DriverCore::AdvanceClock() {
  if (settings_.pacedByPauses) return;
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
  const bool opened = world_->driver.Open(sim::DEVICE_PATH, handle, error);
  if (settings_.trace) TraceOpen(trace_, sim::DEVICE_PATH, ErrorReadBack(error));
  if (!opened) {
    Event(("open refused " + std::to_string(error)).c_str());
    return 0;
  }
  Event("open");
  previousLeaveUs_ = 0;  // gaps are counted within one open only
  return handle;
}

// Handle 0 stands for an open that failed: the front is not called, but the event and the trace
// line are still written.
void DriverCore::Close(std::uintptr_t handle) {
  std::uint32_t error = 0;
  if (handle != 0) world_->driver.Close(handle, error);
  Event(handle != 0 ? "close" : "close unopened");
  if (settings_.trace) TraceClose(trace_);
  previousLeaveUs_ = 0;
}

std::uint32_t DriverCore::Control(std::uintptr_t handle, std::uint32_t code, const void* in,
                                  std::uint32_t inLength, void* out, std::uint32_t outLength) {
  // Taken before the clock catch-up and the tracing, so that their cost counts as time inside the
  // driver and not as part of the program's gap.
  const std::uint64_t arrived = now_();
  if (settings_.pacedByPauses) AdvanceByPause(code, in, inLength);
  AdvanceClock();
  // The head is traced before the request is served because input and output may be the same
  // buffer, and serving would then overwrite the input.
  if (settings_.trace) TraceIoctlHead(trace_, code, in, inLength, outLength);
  std::uint32_t error = 0;
  world_->driver.Control(handle, code, in, inLength, out, outLength, error);
  if (settings_.trace) TraceIoctlOutcome(trace_, ErrorReadBack(error), out, outLength);
  const std::uint64_t left = now_();
  if (error == 0 && code == sim::IOCTL_BEGIN_ACCESS_CODE) Event("begin");
  if (error == 0 && code == sim::IOCTL_END_ACCESS_CODE) Event("end");
  if (error != 0) ++failed_;
  Account(code, inLength, arrived, left);
  return error;
}

// Runs before previous_ is replaced, since it needs both neighbours of the gap. A counted gap
// enters gaps_ and exactly one of pauses_, shortGaps_ and longGaps_. A previous leave time of 0
// means there is nothing to measure from.
void DriverCore::AccountGap(const SeenRequest& request, std::uint64_t arrived) {
  if (previousLeaveUs_ == 0 || arrived < previousLeaveUs_ || !havePrevious_) return;
  const std::uint64_t gap = arrived - previousLeaveUs_;
  PauseBucket& gapClass = gaps_[GapClass(gap)];
  ++gapClass.count;
  gapClass.measuredUs += gap;
  const std::uint32_t pause = PrescribedPauseMs(previous_, request);
  // A prescribed pause wins over the length, so a 2,300 us gap after the chip control write goes
  // to pauses_[2]; without a rule it would be a long gap. Exactly 1,000 us unexplained is long.
  PauseBucket& bucket = pause != 0 ? pauses_[pause] : gap < LONG_GAP_US ? shortGaps_ : longGaps_;
  ++bucket.count;
  bucket.measuredUs += gap;
}

void DriverCore::Account(std::uint32_t code, std::uint32_t inLength, std::uint64_t arrived,
                         std::uint64_t left) {
  ++served_;
  if (firstArrivalUs_ == 0) firstArrivalUs_ = arrived;
  busyUs_ += left - arrived;
  lastLeaveUs_ = left;

  SeenRequest seen{sim::RequestKind::Other, 0, 0};
  std::uint32_t length = inLength;
  const auto& recorded = world_->driver.Requests();
  // The record is cleared after each request, so its last entry belongs to this one. It also holds
  // the word read, which the raw input cannot give. With no record, the kind falls back to the
  // control code and the length to the input's.
  if (!recorded.empty()) {
    seen = SeenRequest{recorded.back().kind, recorded.back().address, recorded.back().value};
    length = recorded.back().length;
    world_->driver.ClearRequests();
  } else if (code == sim::IOCTL_BEGIN_ACCESS_CODE || code == sim::IOCTL_END_ACCESS_CODE) {
    seen.kind = code == sim::IOCTL_BEGIN_ACCESS_CODE ? sim::RequestKind::BeginAccess : sim::RequestKind::EndAccess;
  }
  AccountGap(seen, arrived);
  previous_ = seen;
  havePrevious_ = true;
  previousLeaveUs_ = left;

  RequestGroup& group = groups_[std::string(sim::RequestKindName(seen.kind)) + "." + std::to_string(length)];
  ++group.count;
  group.busyUs += left - arrived;
}

std::string DriverCore::TakeTrace() {
  std::string text;
  // The swap hands over the text without copying it and leaves trace_ empty for the next call.
  text.swap(trace_);
  return text;
}

std::uint64_t DriverCore::Requests() const { return world_ ? world_->driver.RequestCount() : 0; }

std::string DriverCore::Summary() const {
  std::string text = "scenario=" + scenario_ + "\n";
  text += std::string("clock=") + (settings_.pacedByPauses ? CLOCK_PAUSES : CLOCK_REAL) + "\n";
  Line(text, "timing_percent", settings_.timingPercent);
  // Before Start there is no modem to report on, so the summary ends after the scenario, clock and
  // timing lines.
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
  std::uint64_t prescribedMs = 0;
  for (const auto& [ms, bucket] : pauses_) {
    Line(text, "pause." + std::to_string(ms), bucket.count, bucket.measuredUs);
    // Counts what the rules ask for, not what was measured: 3 pauses of 2 ms, 2 of 100 and 1 of
    // 1000 give 1206.
    prescribedMs += ms * bucket.count;
  }
  Line(text, "prescribed_pause_ms", prescribedMs);
  Line(text, "short_gaps", shortGaps_.count, shortGaps_.measuredUs);
  Line(text, "long_gaps", longGaps_.count, longGaps_.measuredUs);
  for (const auto& [name, group] : groups_) Line(text, "group." + name, group.count, group.busyUs);
  for (const auto& [upper, gaps] : gaps_) {
    Line(text, "gaps_below_us." + (upper == ~0ull ? std::string("inf") : std::to_string(upper)), gaps.count,
         gaps.measuredUs);
  }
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

// Refers to the modem's own storage, so a later Start that replaces the world invalidates the
// reference. It needs a started core, as InitialFlash does.
const std::vector<std::uint8_t>& DriverCore::Flash() const { return world_->modem->Flash(); }

std::vector<std::uint8_t> DriverCore::InitialFlash() const { return world_->modem->InitialFlash(); }

}  // namespace driver
