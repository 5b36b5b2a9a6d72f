#include "engine/agent_download.h"

#include "device/driver_channel.h"
#include "engine/agent_protocol.h"
#include "ui/notification_sinks.h"

namespace {

unsigned char g_readBack[AGENT_READBACK_PIECE];
bool g_releaseFailed = false;

// A crash code of zero means the modem came up fresh, whatever the marks say:
// an agent counts as running only with both marks and a nonzero crash code.
bool AgentPresent() {
  const std::uint32_t mark1 = ReadRegister(MB_AGENT_MARK_1);
  const std::uint32_t mark2 = ReadRegister(MB_AGENT_MARK_2);
  const std::uint32_t crashCode = ReadRegister(CRASH_CODE);
  return crashCode != 0 && mark1 == AGENT_MARK && mark2 == mark1;
}

// How a change of the boot bit went.
enum class Change { Done, Untouched, WriteFailed };

// The register is written back with its other bits as read; a read that
// failed delivered no bits to write back (the channel's failed-read word),
// and writing that word would leave the processor held until the modem loses
// power, so nothing is written then.
Change SetBootHold(bool set) {
  int read = 0;
  const std::uint32_t control = ReadRegister(BOOT_CONTROL, &read);
  if (read == 0) return Change::Untouched;
  const std::uint32_t value = set ? control | BOOT_HOLD_BIT : control & ~BOOT_HOLD_BIT;
  return WriteRegister(BOOT_CONTROL, value) != 0 ? Change::Done : Change::WriteFailed;
}

// The strap decides which sense of bit 30 holds the processor: before the
// download it is cleared when a strap bit is set, and set otherwise. Failed
// reads and writes are logged by the channel.
Change ChangeBootBit(bool beforeDownload) {
  int read = 0;
  const std::uint32_t strap = ReadRegister(BOOT_STRAP, &read);
  if (read == 0) return Change::Untouched;
  const bool strapped = (strap & BOOT_STRAP_SENSE) != 0;
  return SetBootHold(strapped != beforeDownload);
}

void LogReadFailure(std::uint32_t offset, std::uint32_t piece) {
  LogMessage("\r\nОШИБКА: чтение, адрес 0x%x, длина 0x%X\r\n", AGENT_LOAD_ADDRESS + offset, piece);
}

// Reads the agent back in pieces of the read-back buffer and stops at the
// first piece that fails or differs.
bool VerifyAgent() {
  for (std::uint32_t offset = 0; offset < AGENT_IMAGE_SIZE; offset += AGENT_READBACK_PIECE) {
    const std::uint32_t left = AGENT_IMAGE_SIZE - offset;
    const std::uint32_t piece = left > AGENT_READBACK_PIECE ? AGENT_READBACK_PIECE : left;
    if (ReadBlock(AGENT_LOAD_ADDRESS + offset, g_readBack, piece, true) == 0) {
      LogReadFailure(offset, piece);
      return false;
    }
    for (std::uint32_t i = 0; i < piece; ++i) {
      if (g_readBack[i] == AgentImage[offset + i]) continue;
      LogReadFailure(offset, piece);
      LogMessage("\r\nОШИБКА: запись, адрес 0x%x, записано 0x%x, прочтено 0x%X\r\n", offset + i,
                 static_cast<unsigned>(AgentImage[offset + i]), static_cast<unsigned>(g_readBack[i]));
      return false;
    }
  }
  return true;
}

// The release failed after the marks were written: they would tell the next
// run that an agent runs, on a processor still held (or on one whose release
// nobody can vouch for), and it would skip the download and wait for an
// agent that never answers. The marks go; the processor may stay held until
// the modem loses power, so the run ends with the advice to replug it.
void ReleaseFailed() {
  WriteRegister(MB_AGENT_MARK_1, 0);
  WriteRegister(MB_AGENT_MARK_2, 0);
  g_releaseFailed = true;
}

}  // namespace

int LoadFlashAgent() {
  if (AgentPresent()) return 1;
  // A failed read leaves the bit as it was; a failed write is only logged and
  // the download goes on, since it may have gone through: if not, the agent
  // never starts, and the first command's wait tells.
  if (ChangeBootBit(true) == Change::Untouched) return 0;
  if (WriteBlock(AgentImage, AGENT_LOAD_ADDRESS, AGENT_IMAGE_SIZE, 0) == 0) {
    LogMessage("\r\nОШИБКА: запись, адрес 0x%x, длина 0x%X\r\n", AGENT_LOAD_ADDRESS, AGENT_IMAGE_SIZE);
    return 0;
  }
  if (!VerifyAgent()) return 0;
  WriteRegister(MB_AGENT_MARK_1, AGENT_MARK);
  WriteRegister(MB_AGENT_MARK_2, AGENT_MARK);
  // A fresh strap read; the bit goes back the other way. Without it the agent
  // does not start, and nothing may be sent to it.
  if (ChangeBootBit(false) == Change::Done) return 1;
  ReleaseFailed();
  return 0;
}

bool AgentReleaseFailed() { return g_releaseFailed; }

void ForgetAgentRelease() { g_releaseFailed = false; }
