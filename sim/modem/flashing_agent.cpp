/*
 * Plays the modem's flashing agent as a state machine driven by the times its callers pass in;
 * nothing runs between calls. Taking a command checks it, copies its data and fixes its end time,
 * while the flash and the mailbox answer change only when CatchUp reaches that time. Callers
 * therefore need to bring it up to date before they look at the flash, the mailbox or the status
 * words.
 */
#include "modem/flashing_agent.h"

#include <cstring>

#include "modem/device_map.h"

namespace sim {

namespace {

// The largest time value, so the readyAtMs_ <= nowMs test does not pass at any ordinary time and
// the agent stays in Starting.
constexpr std::uint64_t NEVER = ~std::uint64_t{0};

std::uint32_t LoadBig(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The checksum covers the first 76044 bytes and is stored big-endian in the four after them. Bytes
// beyond AGENT_SIZE are ignored.
bool IsFlashingAgent(const std::uint8_t* bytes, std::uint32_t length) {
  constexpr std::size_t markerLength = sizeof device::AGENT_MARKER - 1;
  if (length < device::AGENT_SIZE) return false;
  if (std::memcmp(bytes, device::AGENT_OPENING, sizeof device::AGENT_OPENING) != 0) return false;
  if (std::memcmp(bytes + sizeof device::AGENT_OPENING, device::AGENT_MARKER, markerLength) != 0)
    return false;
  const std::uint32_t body = device::AGENT_SIZE - 4;
  return Crc32(bytes, body) == LoadBig(bytes + body);
}

FlashingAgent::FlashingAgent(const ModemScenario& scenario, AgentPorts ports)
    : scenario_(scenario), ports_(ports) {}

// The mailbox holds big-endian words. The offset is not checked here, so it must leave four bytes
// within the mailbox.
std::uint32_t FlashingAgent::Word(std::uint32_t offset) const {
  return LoadBig(ports_.mailbox.Bytes().data() + offset);
}

void FlashingAgent::SetWord(std::uint32_t offset, std::uint32_t value) {
  std::uint8_t* p = ports_.mailbox.Bytes().data() + offset;
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

// Reads 0 while a command is being worked on too, not only before the agent has started.
std::uint32_t FlashingAgent::ReadyWord() const {
  return state_ == State::Idle ? device::AGENT_READY_VALUE : 0;
}

std::uint32_t FlashingAgent::CrashWord() const {
  switch (state_) {
    case State::Off: return 0;
    case State::Crashed: return device::CRASH_VALUE;
    default: return device::AGENT_ALIVE_VALUE;
  }
}

void FlashingAgent::StartPresent() {
  state_ = scenario_.agentFault == ModemScenario::AgentFault::NeverReady ? State::Starting
                                                                          : State::Idle;
  readyAtMs_ = NEVER;
}

// Drops a command in progress without programming any of it, unlike CutPower. The command count
// carries on.
void FlashingAgent::Hold() {
  state_ = State::Off;
  command_ = Command();
}

void FlashingAgent::CutPower(std::uint64_t nowMs) {
  // Commands that ended by now must complete in full first; only one still running is cut to half.
  CatchUp(nowMs);
  if (state_ == State::Working && command_.program) {
    // Half the data, rounded down to whole pages: if a page were 256 bytes, 1000 bytes would give
    // 500 and then 256.
    const std::size_t reached = command_.data.size() / 2 / SpiFlash::PAGE_SIZE * SpiFlash::PAGE_SIZE;
    if (reached != 0)
      ports_.flash.Program(command_.offset, command_.data.data(), static_cast<std::uint32_t>(reached));
  }
  command_ = Command();
  state_ = State::Off;
}

void FlashingAgent::Release(std::uint64_t nowMs) {
  std::vector<std::uint8_t> fetched(device::AGENT_SIZE);
  if (!ports_.loadArea.Read(0, fetched.data(), device::AGENT_SIZE) ||
      !IsFlashingAgent(fetched.data(), device::AGENT_SIZE)) {
    state_ = State::Off;  // the processor runs whatever is there, and it is not the agent
    return;
  }
  state_ = State::Starting;
  readyAtMs_ = scenario_.agentFault == ModemScenario::AgentFault::NeverReady
                   ? NEVER
                   : nowMs + scenario_.agentStartMs;
}

void FlashingAgent::OnGo(std::uint64_t nowMs) {
  CatchUp(nowMs);
  TryTake(nowMs);
}

// Each pass handles one due event and uses that event's own time, not nowMs, for what follows. If
// the agent was ready at 100 with a command waiting and now is 500, the command is taken at 100
// and may also finish in this call. The loop ends because Take clears MB_GO, so one post is taken
// once.
void FlashingAgent::CatchUp(std::uint64_t nowMs) {
  for (;;) {
    if (state_ == State::Starting && readyAtMs_ <= nowMs) {
      state_ = State::Idle;
      TryTake(readyAtMs_);
    } else if (state_ == State::Working && command_.endMs <= nowMs) {
      const std::uint64_t at = command_.endMs;
      if (command_.crash) {
        Crash();
      } else {
        Finish();
        TryTake(at);
      }
    } else {
      return;
    }
  }
}

void FlashingAgent::TryTake(std::uint64_t nowMs) {
  // The idle agent polls MB_GO; a command posted while it was busy or still
  // starting is taken the moment it gets there.
  if (state_ == State::Idle && Word(device::MB_GO) == 1) Take(nowMs);
}

std::uint32_t FlashingAgent::ProgramMs(std::uint32_t length) const {
  // Rounds up, in 64 bits so that the product cannot overflow: at 100 ms per 64K, 0x1000 bytes
  // need 6.25 ms and get 7. A zero length still takes 1 ms.
  const std::uint64_t ms =
      (static_cast<std::uint64_t>(scenario_.programMsPer64K) * length + 0xFFFF) / 0x10000;
  return ms == 0 ? 1 : static_cast<std::uint32_t>(ms);
}

void FlashingAgent::Take(std::uint64_t nowMs) {
  ++commands_;
  SetWord(device::MB_GO, 0);
  command_ = Command();
  // A rejected command keeps this end time, so its answer comes 1 ms after it was taken.
  command_.endMs = nowMs + 1;
  // The count was raised above, so the first command is number 1.
  const bool faultHere = scenario_.faultAtCommand == commands_;
  if (faultHere && scenario_.agentFault == ModemScenario::AgentFault::Hang) {
    // MB_GO is already cleared but MB_DONE will not be set. CatchUp ignores this state, so only a
    // reset, a power cut or a new start leaves it.
    state_ = State::Hung;
    return;
  }
  state_ = State::Working;
  command_.crash = faultHere && scenario_.agentFault == ModemScenario::AgentFault::Crash;

  const std::uint32_t source = Word(device::MB_SOURCE);
  const std::uint32_t length = Word(device::MB_LENGTH);
  const std::uint32_t target = Word(device::MB_TARGET);
  // Added in 64 bits, since a large length would wrap a 32-bit sum back below the end of staging
  // RAM and pass the range test.
  const std::uint64_t sourceEnd = static_cast<std::uint64_t>(source) + length;
  if (Word(device::MB_COMMAND_TAG) != device::COMMAND_TAG ||
      Word(device::MB_COMMAND) != device::COMMAND_PROGRAM) {
    command_.status = device::STATUS_REJECTED;
  } else if (Word(device::MB_FLASH_PARAM) != scenario_.flashParam) {
    command_.status = device::STATUS_WRONG_PARAM;
  } else if (source < device::STAGING_RAM ||
             sourceEnd > device::STAGING_RAM + std::uint64_t{device::STAGING_RAM_SIZE} ||
             target < device::FLASH_MAPPING ||
             target - device::FLASH_MAPPING >= device::FLASH_VIEW_SPAN) {
    command_.status = device::STATUS_BAD_RANGE;
  } else {
    command_.program = true;
    command_.offset = (target - device::FLASH_MAPPING) & (ports_.flash.Size() - 1);
    // The data as it stands in staging RAM when the command is taken.
    const std::uint8_t* from = ports_.staging.Bytes().data() + (source - device::STAGING_RAM);
    command_.data.assign(from, from + length);
    // The hold is raised before the flash changes, so window reads keep giving the old contents
    // after programming until the bits are cleared.
    ports_.window.SetControl(ports_.window.Control() | device::WINDOW_HOLD_BITS);
    // Programming starts once the chip has finished an erase still running.
    const std::uint64_t start = nowMs > ports_.flash.BusyUntil() ? nowMs : ports_.flash.BusyUntil();
    const std::uint32_t ms = ProgramMs(length);
    // A crash comes halfway through: a 7 ms command crashes after 3 ms.
    command_.endMs = start + (command_.crash ? (ms > 1 ? ms / 2 : 1) : ms);
    ports_.flash.KeepBusyUntil(command_.endMs);
  }
  if (command_.crash && command_.program) {
    // Cut only after the duration was worked out from the full length. A limit at or above the
    // data size leaves all of it to be programmed.
    const std::uint32_t part = scenario_.crashProgramsBytes;
    if (part < command_.data.size()) command_.data.resize(part);
  }
}

// Rejected commands end here too and set MB_DONE, so the host must read MB_STATUS to tell the
// outcome.
void FlashingAgent::Finish() {
  std::uint32_t status = command_.status;
  if (command_.program) {
    status = ports_.flash.Program(command_.offset, command_.data.data(),
                                  static_cast<std::uint32_t>(command_.data.size()))
                 ? device::STATUS_COMPLETED
                 : device::STATUS_FLASH_REFUSED;
  }
  SetWord(device::MB_STATUS, status);
  SetWord(device::MB_DONE, 1);
  SetWord(device::MB_COMMAND, 0);
  command_ = Command();
  state_ = State::Idle;
}

// Programs what Take left of the data but does not touch the mailbox: MB_DONE stays as it was, and
// the crash shows only through CrashWord and the missing ready value.
void FlashingAgent::Crash() {
  if (command_.program && !command_.data.empty()) {
    ports_.flash.Program(command_.offset, command_.data.data(),
                         static_cast<std::uint32_t>(command_.data.size()));
  }
  command_ = Command();
  state_ = State::Crashed;
}

}  // namespace sim
