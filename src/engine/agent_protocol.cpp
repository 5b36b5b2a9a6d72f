#include "engine/agent_protocol.h"

#include "device/driver_channel.h"
#include "engine/flash_access.h"
#include "engine/pauses.h"
#include "ui/notification_sinks.h"

namespace {

constexpr std::uint32_t POLL_PAUSE_MS = 100;
constexpr std::uint32_t COMPLETION_PAUSE_MS = 1000;

bool g_unresponsive = false;
bool g_skipTold = false;
std::uint64_t g_failedCommandPauseMs = 0;

void MarkUnresponsive() { g_unresponsive = true; }

// The crash code is read twice and the second value decides; the first is
// the one shown. A crashed modem needs a fresh chip access before anything
// else can reach it.
bool DeviceCrashed() {
  const std::uint32_t first = ReadRegister(CRASH_CODE);
  const std::uint32_t second = ReadRegister(CRASH_CODE);
  if (second != CRASH_VALUE) return false;
  LogMessage("AF00A104: 0x%x\r\n", first);
  EndChipAccess();
  BeginChipAccess();
  LogMessage("\r\nОШИБКА: при обновлении произошла ошибка. Попробуйте снова.\r\n");
  return true;
}

bool StatusCompleted() {
  for (std::uint32_t pass = 0;; ++pass) {
    const std::uint32_t status = ReadRegister(MB_STATUS);
    if (status == STATUS_COMPLETED) return true;
    if (pass == STATUS_POLL_LIMIT) {
      LogMessage("\r\nОШИБКА: таймаут ожидания ответа модема: запись сектора не подтверждена, состояние 0x%x\r\n", status);
      MarkUnresponsive();
      return false;
    }
    Pause(POLL_PAUSE_MS);
    if (DeviceCrashed()) return false;
  }
}

// Pieces of 4000 bytes, always from the start of the staging RAM. False when
// a piece did not arrive: the agent would program the stale bytes left in its
// place, and where they fall outside the checksum (the fill behind the image,
// the preserved block) the verification could not see them.
bool StageData(const unsigned char* data, std::uint32_t length) {
  for (std::uint32_t k = 0; k < length;) {
    const std::uint32_t piece = length - k < STAGING_PIECE ? length - k : STAGING_PIECE;
    if (WriteBlock(data + k, STAGING_RAM + k, piece, 0) == 0) return false;
    k += piece;
  }
  return true;
}

// The agent watches the mailbox: the parameters and the command code go
// before the go word, which is the last write of the command. The agent acts
// on the mailbox as it stands when the go word arrives, and a word whose write
// failed still holds the previous command's value: with the previous target,
// this sector's bytes would go over the sector before. So the go word follows
// only parameters whose every write went through; the rest are not sent once
// one has failed. The host never reads the words back: what the agent does
// with them once it has them is its own matter.
bool PostProgramCommand(std::uint32_t target, std::uint32_t length) {
  const std::uint32_t parameters[][2] = {
      {MB_COMMAND_TAG, COMMAND_TAG}, {MB_SOURCE, STAGING_RAM}, {MB_TARGET, target},
      {MB_LENGTH, length},           {MB_COMMAND, COMMAND_PROGRAM},
  };
  for (const auto& [address, value] : parameters)
    if (WriteRegister(address, value) == 0) return false;
  NoteFlashTouched();
  WriteRegister(MB_GO, COMMAND_GO);
  return true;
}

bool RunProgramCommand(const void* data, std::uint32_t address, std::uint32_t length,
                       bool eraseFirst) {
  if (!WaitAgentIdle()) return false;
  const FlashGeometry geometry = CurrentFlashGeometry();
  const std::uint32_t target = geometry.FlashBase + (address & (geometry.FlashSize - 1));
  if (eraseFirst && EraseFlashSector(target) == 0) {
    // Programming over a sector whose erase never finished cannot succeed.
    MarkUnresponsive();
    return false;
  }
  if (!StageData(static_cast<const unsigned char*>(data), length)) {
    LogMessage("\r\nОШИБКА: не удалось передать модему данные сектора по адресу 0x%x; сектор не записан\r\n", address);
    return false;
  }
  if (!PostProgramCommand(target, length)) {
    LogMessage("\r\nОШИБКА: не удалось передать модему команду записи сектора по адресу 0x%x; сектор не записан\r\n", address);
    return false;
  }
  return WaitAgentDone();
}

}  // namespace

bool WaitAgentIdle() {
  // Cleared before the first look at the ready word, so that no result of an
  // earlier command is taken for this one's.
  WriteRegister(MB_COMMAND_TAG, 0);
  WriteRegister(MB_SLOT_10, 0);
  WriteRegister(MB_STATUS, 0);
  WriteRegister(MB_DONE, 0);
  if (ReadRegister(AGENT_READY) == AGENT_READY_VALUE) return true;
  for (std::uint32_t pass = 0; pass < READY_POLL_LIMIT; ++pass) {
    const std::uint32_t ready = ReadRegister(AGENT_READY);
    Pause(POLL_PAUSE_MS);
    // A crash seen in the same pass wins over the ready value.
    if (DeviceCrashed()) return false;
    if (ready == AGENT_READY_VALUE) return true;
  }
  LogMessage("\r\nОШИБКА: таймаут ожидания ответа модема: модем не готов к записи\r\n");
  MarkUnresponsive();
  return false;
}

bool WaitAgentDone() {
  WriteRegister(MB_WAIT_TAG, WAIT_TAG);
  bool done = false;
  for (std::uint32_t pass = 0; pass < COMPLETION_POLL_LIMIT;) {
    if (ReadRegister(MB_DONE) != 0) {
      done = true;
      break;
    }
    Pause(COMPLETION_PAUSE_MS);
    if (DeviceCrashed()) return false;
    ++pass;
  }
  WriteRegister(MB_DONE, 0);
  if (!done) {
    LogMessage("\r\nОШИБКА: таймаут ожидания ответа устройства\r\n");
    MarkUnresponsive();
    return false;
  }
  return StatusCompleted();
}

bool ProgramSector(const void* data, std::uint32_t address, std::uint32_t length, bool eraseFirst) {
  if (g_unresponsive || g_failedCommandPauseMs >= FAILED_COMMAND_PAUSE_LIMIT_MS) {
    MarkUnresponsive();
    // Once, at the first sector not sent: a line per sector would bury the
    // advice at the end of the log under hundreds of the same.
    if (!g_skipTold)
      LogMessage("\r\nОШИБКА: модем не отвечает, запись прошивки прекращена: с адреса 0x%x прошивка не записана\r\n",
                 address);
    g_skipTold = true;
    return false;
  }
  const std::uint64_t pausedBefore = PausedMilliseconds();
  const bool programmed = RunProgramCommand(data, address, length, eraseFirst);
  if (!programmed) g_failedCommandPauseMs += PausedMilliseconds() - pausedBefore;
  return programmed;
}

bool ProgramFullSector(const void* data, std::uint32_t address) {
  return ProgramSector(data, address, CurrentFlashGeometry().SectorSize, true);
}

void StartAgentSession() {
  g_unresponsive = false;
  g_skipTold = false;
  g_failedCommandPauseMs = 0;
}

bool AgentUnresponsive() { return g_unresponsive; }
