#include "modem/modem.h"

#include <cstdio>
#include <cstdlib>

#include "simulator.h"

namespace sim {

namespace {

// splitmix64: seedable and the same on every platform.
std::uint64_t Mix(std::uint64_t& state) {
  // The state moves on by a fixed step and the rest scrambles a copy, so repeated calls give a
  // sequence that the starting seed alone decides.
  std::uint64_t x = (state += 0x9E3779B97F4A7C15ULL);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Subtracting 1 flips the lowest set bit and all below it, so the AND is zero only for a single
// bit: 0x3000 & 0x2FFF leaves 0x2000 and fails. Zero would pass that test and is excluded first.
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void RefuseScenario(const char* what) {
  std::fprintf(stderr, "sim: modem scenario refused: %s\n", what);
  std::abort();
}

// Writes and reads big-endian words in the flash bytes it refers to, which must outlive it.
// Offsets wrap by masking, so the size must be a power of two: in a 64 KiB flash, offset 0xFF0000
// lands at 0 and 0xFFFFE0 at 0xFFE0.
class FlashImage {
 public:
  explicit FlashImage(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  void Put(std::uint32_t offset, std::uint32_t value) {
    for (std::uint32_t i = 0; i < 4; ++i)
      bytes_[Wrap(offset + i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  std::uint32_t Get(std::uint32_t offset) const {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) value = value << 8 | bytes_[Wrap(offset + i)];
    return value;
  }

 private:
  std::uint32_t Wrap(std::uint32_t offset) const {
    return offset & static_cast<std::uint32_t>(bytes_.size() - 1);
  }
  std::vector<std::uint8_t>& bytes_;
};

// The old firmware's image header and image, as the program itself lays an
// image out (little-endian magic and length at 0xC50000, the bytes behind).
void WriteOldFirmware(const ModemScenario& s, std::vector<std::uint8_t>& bytes) {
  if (s.oldImageLength == 0) return;
  const auto mask = static_cast<std::uint32_t>(bytes.size() - 1);
  const std::uint32_t header[2] = {device::IMAGE_MAGIC, s.oldImageLength};
  for (std::uint32_t i = 0; i < 8; ++i)
    bytes[(device::IMAGE_OFFSET + i) & mask] = static_cast<std::uint8_t>(header[i / 4] >> (8 * (i % 4)));
  std::uint64_t state = s.modelSeed ^ 0x01D1F12Bu;
  std::uint64_t word = 0;
  for (std::uint32_t i = 0; i < s.oldImageLength; ++i) {
    if (i % 8 == 0) word = Mix(state);
    bytes[(device::IMAGE_OFFSET + 8 + i) & mask] = static_cast<std::uint8_t>(word >> (8 * (i % 8)));
  }
}

}  // namespace

std::vector<std::uint8_t> BuildFlashContents(const ModemScenario& s) {
  std::vector<std::uint8_t> bytes(s.flashSize, 0xFF);
  if (s.priorSeed != 0) {
    std::uint64_t state = s.priorSeed;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t word = Mix(state);
      for (std::size_t k = 0; k < 8 && i + k < bytes.size(); ++k)
        bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  FlashImage flash(bytes);
  WriteOldFirmware(s, bytes);
  if (s.writeHeader) {
    const std::uint32_t h = device::HEADER_OFFSET;
    // The words the program does not interpret: the model's, not the modem's.
    std::uint64_t model = s.modelSeed;
    for (std::uint32_t word = 8; word < 96; word += 4) flash.Put(h + word, static_cast<std::uint32_t>(Mix(model)));
    flash.Put(h + 0, s.headerMagic);
    flash.Put(h + 4, s.headerVersion << 16 | s.headerVersion >> 16);
    flash.Put(h + 64, s.geometryTag ? device::GEOMETRY_TAG : 0);
    flash.Put(h + 68, s.headerSectorSize != 0 ? s.headerSectorSize : s.eraseSize);
    flash.Put(h + 72, s.flashParam);
    flash.Put(h + 80, s.headerFlashBase);
    flash.Put(h + 84, s.headerFlashSize != 0 ? s.headerFlashSize : s.flashSize);
  }
  if (s.trailerMark) {
    flash.Put(device::TRAILER_MARK_OFFSET, device::SECTOR_SIZE_MARK);
    flash.Put(device::TRAILER_SECTOR_OFFSET,
              s.trailerSectorSize != 0 ? s.trailerSectorSize : s.eraseSize);
  } else if (flash.Get(device::TRAILER_MARK_OFFSET) == device::SECTOR_SIZE_MARK) {
    flash.Put(device::TRAILER_MARK_OFFSET, 0xFFFFFFFF);  // prior contents never fake the mark
  }
  if (s.writeCapacity) flash.Put(device::TRAILER_CAPACITY_OFFSET, s.trailerCapacity);
  for (std::uint32_t i = 0; i < s.erasedLength; ++i) bytes[(s.erasedOffset + i) & (bytes.size() - 1)] = 0xFF;
  return bytes;
}

namespace {

// Runs while scenario_ is initialised, before the flash is built, because the masks in FlashImage
// and SpiFlash only work for power-of-two sizes. A bad scenario aborts the process.
const ModemScenario& Checked(const ModemScenario& s) {
  if (!PowerOfTwo(s.flashSize) || s.flashSize < 0x10000 || s.flashSize > 0x4000000)
    RefuseScenario("flashSize must be a power of two from 64 KiB to 64 MiB");
  if (!PowerOfTwo(s.eraseSize) || s.eraseSize > s.flashSize)
    RefuseScenario("eraseSize must be a power of two no larger than the flash");
  return s;
}

// Bit 30 of the scenario's bootControl is ignored and replaced by the run state. With the default
// 0x106, a strap without sense bits gives 0x106 and one with a sense bit gives 0x40000106.
std::uint32_t PowerUpBootControl(const ModemScenario& s) {
  // The run state of bit 30 is the opposite of the hold state the strap selects.
  const bool runSet = (s.bootStrap & device::BOOT_STRAP_SENSE) != 0;
  return (s.bootControl & ~device::BOOT_HOLD_BIT) | (runSet ? device::BOOT_HOLD_BIT : 0);
}

}  // namespace

// Members are initialised in the order the class declares them, and that order matters: the flash
// needs the checked scenario_, the window refers to flash_, and the agent takes references to the
// three RAM regions, the flash and the window.
Modem::Modem(Simulator& world, const ModemScenario& scenario)
    : world_(world),
      scenario_(Checked(scenario)),
      flash_(BuildFlashContents(scenario_), scenario_.eraseSize, scenario_.eraseBusyMs,
             scenario_.flashProtected),
      window_(flash_, scenario_.flashWindowControl),
      loadArea_(std::make_shared<FaultyRam>(device::AGENT_LOAD_AREA_SIZE)),
      staging_(std::make_shared<RamRegion>(device::STAGING_RAM_SIZE)),
      mailbox_(std::make_shared<MailboxRam>(device::MAILBOX_SIZE)),
      agent_(scenario_, AgentPorts{*loadArea_, *staging_, *mailbox_, flash_, window_}),
      chipControl820_(scenario_.chipControl820),
      chipControl030_(scenario_.chipControl030),
      bootControl_(PowerUpBootControl(scenario_)) {
  if (scenario_.weakCell) flash_.AddWeakCell(scenario_.weakCellOffset, scenario_.weakCellBit);
  if (scenario_.stuckAgentBit)
    loadArea_->StickBit(scenario_.stuckAgentOffset, scenario_.stuckAgentBitIndex,
                        scenario_.stuckAgentBitHigh);
  if (scenario_.agentPresent) {
    agent_.StartPresent();
    for (std::uint32_t mark : {device::MB_AGENT_MARK_1, device::MB_AGENT_MARK_2}) {
      // The marks go straight into the bytes, past MailboxRam::Write, so they can't count as a
      // write of MB_GO.
      std::uint8_t* p = mailbox_->Bytes().data() + mark;
      p[0] = 0xBE;
      p[1] = 0xAD;
      p[2] = 0xFA;
      p[3] = 0xCE;
    }
  }
  mailbox_->onGoWritten = [this] { OnGoWritten(); };

  // Both views come from the same window_, so one FLASH_WINDOW_CONTROL setting governs reads at
  // either address.
  Map(device::FLASH_WINDOW, device::FLASH_VIEW_SPAN, window_.MakeView(), "flash window");
  Map(device::FLASH_MAPPING, device::FLASH_VIEW_SPAN, window_.MakeView(), "flash");
  Map(device::AGENT_LOAD_AREA, device::AGENT_LOAD_AREA_SIZE, loadArea_, "agent RAM");
  Map(device::STAGING_RAM, device::STAGING_RAM_SIZE, staging_, "staging RAM");
  Map(device::MAILBOX, device::MAILBOX_SIZE, mailbox_, "mailbox");
  MapRegisters();

  // The request's index is kept so that OnGoWritten can let the failure begin with the request
  // after the one that posted the command.
  world_.driver.onRequest = [this](std::uint64_t index) {
    request_ = index;
    CatchUp();
  };
  clockListener_ = world_.clock.OnAdvance([this](std::uint64_t) { CatchUp(); });
}

// The hooks capture this and must not outlive the object. They belong to the world, so destroying
// an old modem after a new one is built would clear the new one's onRequest; callers reset
// world.modem first.
Modem::~Modem() {
  world_.driver.onRequest = nullptr;
  world_.clock.RemoveListener(clockListener_);
  for (std::uint32_t base : mapped_) world_.space.Unmap(base);
}

void Modem::Map(std::uint32_t base, std::uint32_t size, std::shared_ptr<Region> region,
                const char* name) {
  world_.space.Map(base, size, std::move(region), name);
  mapped_.push_back(base);
}

void Modem::MapRegister(std::uint32_t address, RegisterHooks hooks, const char* name) {
  world_.space.MapRegister(address, std::move(hooks), name);
  mapped_.push_back(address);
}

void Modem::MapRegisters() {
  MapRegister(device::CHIP_CONTROL_820,
              {[this] { return chipControl820_; }, [this](std::uint32_t v) { chipControl820_ = v; }},
              "CHIP_CONTROL_820");
  MapRegister(device::CHIP_CONTROL_030,
              {[this] { return chipControl030_; }, [this](std::uint32_t v) { chipControl030_ = v; }},
              "CHIP_CONTROL_030");
  MapRegister(device::SPI_COMMAND,
              {[this] { return spiLastCommand_; }, [this](std::uint32_t v) { SpiCommand(v); }},
              "SPI_COMMAND");
  MapRegister(device::SPI_STATUS, {[this] { return spiStatus_; }, nullptr}, "SPI_STATUS");
  MapRegister(device::FLASH_WINDOW_CONTROL,
              {[this] { return window_.Control(); }, [this](std::uint32_t v) { window_.SetControl(v); }},
              "FLASH_WINDOW_CONTROL");
  MapRegister(device::BOOT_CONTROL,
              {[this] { return bootControl_; }, [this](std::uint32_t v) { WriteBootControl(v); }},
              "BOOT_CONTROL");
  MapRegister(device::BOOT_STRAP, {[this] { return scenario_.bootStrap; }, nullptr}, "BOOT_STRAP");
  MapRegister(device::AGENT_READY, {[this] { return agent_.ReadyWord(); }, nullptr}, "AGENT_READY");
  MapRegister(device::CRASH_CODE, {[this] { return agent_.CrashWord(); }, nullptr}, "CRASH_CODE");
}

void Modem::CatchUp() {
  if (!unplugged_) agent_.CatchUp(world_.clock.NowMs());
}

bool Modem::WorkInFlight() const {
  return flash_.Erasing(world_.clock.NowMs()) || agent_.CurrentState() == FlashingAgent::State::Working;
}

// CatchUp has to come before unplugged_ is set, since it does nothing afterwards: agent events
// already due still happen, and only what is running now is cut. A second call changes nothing.
void Modem::CutPower() {
  if (unplugged_) return;
  CatchUp();
  const std::uint64_t now = world_.clock.NowMs();
  agent_.CutPower(now);
  flash_.CutPower(now);
  unplugged_ = true;
}

bool Modem::FlashBusy() const { return flash_.Busy(world_.clock.NowMs()); }

std::uint8_t Modem::FlashStatus() const { return flash_.Status(world_.clock.NowMs()); }

bool Modem::AgentRunning() const {
  const FlashingAgent::State state = agent_.CurrentState();
  return state != FlashingAgent::State::Off && state != FlashingAgent::State::Crashed;
}

// The default registers fail, as 0xF123 has bits 12-15 set. Writing 0x0123 to 820 and 0x7123 to
// 030 passes, with the window control at 0x3061 or 0x0061, because its bits 12-13 are not looked
// at here.
bool Modem::ChipPrepared() const {
  // The SPI pins are released from their other function (820 bits 12-15
  // clear), routed to the controller with the same pin setup (030), and the
  // controller runs in the mode the program selects.
  return (chipControl820_ & 0xF000) == 0 && (chipControl030_ & 0xF000) == 0x7000 &&
         (chipControl030_ & 0x0FFF) == (chipControl820_ & 0x0FFF) &&
         (window_.Control() & 0x0FFF) == 0x061;
}

// The top byte is the opcode and the low 24 bits its operand: 0xD8012345 erases the sector holding
// 0x012345, and 0x01000000 writes status 0. A word sent before the chip is prepared still reads
// back from SPI_COMMAND but has no other effect.
void Modem::SpiCommand(std::uint32_t word) {
  CatchUp();
  spiLastCommand_ = word;
  if (!ChipPrepared()) return;
  const std::uint64_t now = world_.clock.NowMs();
  switch (word >> 24) {
    case 0x05: spiStatus_ = flash_.Status(now); break;
    case 0x06: flash_.WriteEnable(now); break;
    case 0x04: flash_.WriteDisable(now); break;
    case 0x01: flash_.WriteStatus(static_cast<std::uint8_t>(word >> 16), now); break;
    case 0xD8: flash_.SectorErase(word & 0xFFFFFF, now); break;
    default: break;  // the controller passes nothing else to the chip
  }
}

bool Modem::HoldState(std::uint32_t value) const {
  const bool bitSet = (value & device::BOOT_HOLD_BIT) != 0;
  return (scenario_.bootStrap & device::BOOT_STRAP_SENSE) != 0 ? !bitSet : bitSet;
}

// Acts on changes between hold and run, not on the value alone. With strap 0 and power-up value
// 0x106, writing 0x40000106 stops the agent and 0x106 then releases it. Writing 0x107 instead ends
// the hold without starting anything, and a new hold is needed before another try.
void Modem::WriteBootControl(std::uint32_t value) {
  CatchUp();
  bootControl_ = value;
  if (HoldState(value)) {
    if (!bootHeld_) agent_.Hold();
    bootHeld_ = true;
    return;
  }
  if (!bootHeld_) return;  // already running: nothing restarts
  bootHeld_ = false;
  // The other bits select how the processor boots; only their power-up value
  // boots from the load area.
  const std::uint32_t others = ~device::BOOT_HOLD_BIT;
  if ((value & others) == (PowerUpBootControl(scenario_) & others))
    agent_.Release(world_.clock.NowMs());
}

// Called for every write that touches the first mailbox word, including a partial one, so the
// whole big-endian word is read back and anything but 1, such as a clearing 0, is ignored.
void Modem::OnGoWritten() {
  CatchUp();
  if (unplugged_) return;
  const std::uint8_t* go = mailbox_->Bytes().data() + device::MB_GO;
  if (go[0] != 0 || go[1] != 0 || go[2] != 0 || go[3] != 1) return;
  // Counted before the comparison, so unplugAtCommand is 1-based and 0 means no unplug.
  ++posted_;
  if (scenario_.unplugAtCommand != 0 && posted_ == scenario_.unplugAtCommand) {
    // The modem is pulled out right after the command was posted: nothing
    // answers any more, and the command is never carried out.
    world_.driver.Faults().UnplugAt(request_ + 1);
    unplugged_ = true;
    return;
  }
  agent_.OnGo(world_.clock.NowMs());
}

}  // namespace sim
