// The modem's serial flash behind its SPI controller, as the program's register
// writes reach it: protection, write enable, sector erase, the busy bit, and the
// chip preparation the controller needs first.
#include <gtest/gtest.h>

#include <functional>

#include "device/driver_channel.h"
#include "modem_fixture.h"

namespace dev = sim::device;

namespace {

// Drives the simulated flash by hand, sending single SPI commands and watching the status byte,
// the list of erased sectors and the flash contents. A command word carries the opcode in bits
// 24-31 and an address or data below it. Commands have to follow a fixed order: chip preparation
// first, then a write enable before each erase or status write, then a wait until the busy bit
// clears. Time is virtual and moves with Sleep, so the tests can place a read on either side of
// the moment an erase ends.
constexpr std::uint32_t WREN = 0x06000000;
constexpr std::uint32_t WRSR = 0x01000000;
constexpr std::uint32_t ERASE = 0xD8000000;
// These are bits of the status byte: an erase is running, a write enable is pending, and the block
// protection in bits 2-4.
constexpr std::uint32_t BUSY = 0x01, WEL = 0x02, BP = 0x1C;

class SpiFlashTest : public ModemFixture {
 protected:
  // Builds the modem without preparing the chip, so a test can choose whether the flash is
  // unprotected first.
  void SetUp() override { Build(sim::ModemScenario{}); }

  // Stops at the first byte that is not 0xFF. The range must lie inside the flash, as the index is
  // not checked.
  bool SectorErased(std::uint32_t offset, std::uint32_t size) {
    const auto& flash = modem().Flash();
    for (std::uint32_t i = 0; i < size; ++i)
      if (flash[offset + i] != 0xFF) return false;
    return true;
  }
};

TEST_F(SpiFlashTest, ProtectionRefusesEraseUntilTheStatusIsWrittenZero) {
  PrepareChip(/*unprotect=*/false);
  EXPECT_EQ(ReadStatus(), BP) << "the flash comes up block-protected";
  // Plain auto makes a copy, so this stays a snapshot while the modem's flash changes.
  const auto before = modem().Flash();

  Spi(WREN);
  Spi(ERASE | 0xC50000);
  // Were the write enable still pending, the status would be 0x1E and not 0x1C.
  EXPECT_EQ(ReadStatus(), BP) << "refused: not busy, and the write enable is spent";
  EXPECT_TRUE(modem().ErasedSectors().empty());
  EXPECT_EQ(modem().Flash(), before);

  Spi(WREN);
  // The data bits are zero, so this writes status 0 and clears the protection bits.
  Spi(WRSR);
  EXPECT_EQ(ReadStatus(), 0u);
  EXPECT_FALSE(modem().FlashProtected());
  // Needed again because the status write used up the previous enable.
  Spi(WREN);
  Spi(ERASE | 0xC50000);
  EXPECT_EQ(ReadStatus() & BUSY, BUSY);
  // The sector is listed and reads 0xFF at once, while the busy bit is still set; the erase time
  // shows in the status alone.
  EXPECT_EQ(modem().ErasedSectors(), std::vector<std::uint32_t>{0xC50000});
  EXPECT_TRUE(SectorErased(0xC50000, 0x10000));
}

TEST_F(SpiFlashTest, WriteEnableIsNeededAndSpentByEachCommand) {
  PrepareChip();
  Spi(ERASE | 0xC50000);
  EXPECT_TRUE(modem().ErasedSectors().empty()) << "erase without write enable";

  Spi(WREN);
  EXPECT_EQ(ReadStatus(), WEL);
  Spi(ERASE | 0xC50000);
  // Masked because the erase has just started and the busy bit is set too.
  EXPECT_EQ(ReadStatus() & WEL, 0u);
  // Waits well past the 400 ms erase, so the next erase is refused for want of an enable and not
  // because the chip is busy.
  Sleep(1000);
  Spi(ERASE | 0xC60000);
  Sleep(1000);
  EXPECT_EQ(modem().ErasedSectors(), std::vector<std::uint32_t>{0xC50000}) << "the enable was spent";

  // The status byte is the one clocked out after the opcode: bits 16-23.
  Spi(WRSR | 0x1C0000);
  EXPECT_FALSE(modem().FlashProtected()) << "write status without write enable";
  Spi(WREN);
  // Bits 16-23 are zero here, so an accepted command writes status 0 and the flash stays
  // unprotected.
  Spi(WRSR | 0x00001C);
  EXPECT_FALSE(modem().FlashProtected()) << "bits 0-7 are not the status byte";
  Spi(WREN);
  Spi(WRSR | 0x1C0000);
  EXPECT_TRUE(modem().FlashProtected());
}

// The expected sector is the low 24 bits of the address, modulo the flash size, rounded down to
// the erase size.
struct EraseCase {
  std::uint32_t flashSize;
  std::uint32_t eraseSize;
  std::uint32_t address;   // as the program sends it: the low 24 bits reach the chip
  std::uint32_t erased;    // flash offset of the sector the chip erases
};

// Has no SetUp of its own, since the modem depends on the parameter and is built inside the test.
class SectorEraseTest : public ModemFixture, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(SectorEraseTest, ErasesTheAlignedSectorOfTheChipsOwnEraseSize) {
  const EraseCase& c = GetParam();
  sim::ModemScenario scenario;
  scenario.flashSize = c.flashSize;
  scenario.eraseSize = c.eraseSize;
  Build(scenario);
  PrepareChip();
  const auto before = modem().Flash();
  Spi(WREN);
  // Without the mask the address's top byte would alter the opcode: 0xD8 | 0xBC is 0xFC.
  Spi(ERASE | (c.address & 0xFFFFFF));

  EXPECT_EQ(modem().ErasedSectors(), std::vector<std::uint32_t>{c.erased});
  const auto& after = modem().Flash();
  // Covers the whole flash, so an erase that is too large, too small or misplaced is found. The
  // loop leaves at the first wrong byte to avoid millions of failure messages.
  for (std::uint32_t i = 0; i < c.flashSize; ++i) {
    const bool inside = i >= c.erased && i < c.erased + c.eraseSize;
    if (after[i] != (inside ? 0xFF : before[i])) {
      ADD_FAILURE() << std::hex << "flash offset 0x" << i << " reads 0x" << int{after[i]};
      break;
    }
  }
}

// 0xBCC5ABCD reaches the chip as 0xC5ABCD, which rounds down to 0xC5A000 with 4 KiB sectors and to
// 0xC40000 with 128 KiB ones. On a 2 MiB chip 0xEFFFFF wraps to 0x0FFFFF, and the 128 KiB sector
// holding it starts at 0x0E0000.
INSTANTIATE_TEST_SUITE_P(
    Geometries, SectorEraseTest,
    ::testing::Values(EraseCase{0x1000000, 0x10000, 0xBCC5ABCD, 0xC50000},
                      EraseCase{0x1000000, 0x1000, 0xBCC5ABCD, 0xC5A000},
                      EraseCase{0x1000000, 0x20000, 0xBCC5ABCD, 0xC40000},
                      EraseCase{0x1000000, 0x40000, 0xBCC5ABCD, 0xC40000},
                      EraseCase{0x400000, 0x10000, 0xBCC5ABCD, 0x050000},  // address modulo 4 MiB
                      EraseCase{0x200000, 0x20000, 0xBCEFFFFF, 0x0E0000}),
    [](const auto& param) {
      const EraseCase& c = param.param;
      // Gives names such as Flash16384K_Erase64K. GoogleTest needs them unique, so two rows may
      // not share both sizes.
      return "Flash" + std::to_string(c.flashSize >> 10) + "K_Erase" +
             std::to_string(c.eraseSize >> 10) + "K";
    });

TEST_F(SpiFlashTest, BusyBitLastsTheEraseTimeOnTheVirtualClock) {
  PrepareChip();
  Spi(WREN);
  Spi(ERASE | 0xC50000);
  EXPECT_EQ(ReadStatus() & BUSY, BUSY);
  // The erase takes 400 ms: still busy at 399 and done at 400. This relies on the status reads
  // themselves taking no virtual time.
  Sleep(399);
  EXPECT_EQ(ReadStatus() & BUSY, BUSY);
  Sleep(1);
  // Has to come before the next ReadStatus, which latches a new value.
  EXPECT_EQ(ReadRegister(dev::SPI_STATUS) & BUSY, BUSY)
      << "SPI_STATUS keeps what the last read-status latched";
  EXPECT_EQ(ReadStatus() & BUSY, 0u);
}

TEST_F(SpiFlashTest, OnlyReadStatusIsHeardWhileBusy) {
  PrepareChip();
  Spi(WREN);
  Spi(ERASE | 0xC50000);
  Sleep(100);
  // Sent 100 ms into the erase, so it is dropped. The status then shows busy without the write
  // enable bit.
  Spi(WREN);
  EXPECT_EQ(ReadStatus(), BUSY) << "write enable ignored while busy";
  Spi(ERASE | 0xC60000);
  Sleep(1000);
  // Zero also shows that the dropped write enable was not kept for later.
  EXPECT_EQ(ReadStatus(), 0u);
  EXPECT_EQ(modem().ErasedSectors().size(), 1u);
  Spi(WREN);
  EXPECT_EQ(ReadStatus(), WEL) << "heard again once idle";
}

TEST_F(SpiFlashTest, TheProgramsEraseSequenceEndsAfterFourPolls) {
  // Write enable, erase, 100 ms, then read-status / 100 ms / read while busy.
  PrepareChip();
  Spi(WREN);
  Spi(ERASE | 0xC50000);
  Sleep(100);
  int polls = 0;
  std::uint32_t status = 0;
  do {
    // Latches the status as it is now, and the register is read 100 ms later. The last poll
    // therefore latches idle at 400 ms and the loop ends at 500 ms.
    Spi(0x05000000);
    Sleep(100);
    status = ReadRegister(dev::SPI_STATUS);
    ++polls;
  } while ((status & BUSY) != 0 && polls < 50);
  EXPECT_EQ(polls, 4) << "latched at 100, 200, 300 ms busy and at 400 ms idle";
}

struct PreparationCase {
  const char* what;
  std::function<void(ModemFixture&)> prepare;  // may call only the channel
  bool accepted;
};

class ChipPreparationTest : public ModemFixture,
                            public ::testing::WithParamInterface<PreparationCase> {
 public:
  void SetUp() override { Build(sim::ModemScenario{}); }
};

// Sends a write enable and a zero status write after the given preparation, and takes the lost
// protection as proof that they were heard. SPI_STATUS is 0 in both outcomes: if just the status
// read got through, it would show the protection bits, 0x1C.
TEST_P(ChipPreparationTest, SpiCommandsWaitForThePreparationTheProgramMakes) {
  const PreparationCase& c = GetParam();
  c.prepare(*this);
  Spi(WREN);
  Spi(WRSR);
  Spi(0x05000000);
  EXPECT_EQ(!modem().FlashProtected(), c.accepted) << c.what;
  EXPECT_EQ(ReadRegister(dev::SPI_STATUS), 0u) << c.what << ": nothing latched when refused, "
                                                         "status 0 once unprotected";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChipPreparationTest,
    ::testing::Values(
        PreparationCase{"as the program does it",
                        [](ModemFixture&) {
                          WriteRegister(dev::CHIP_CONTROL_820, ReadRegister(dev::CHIP_CONTROL_820) & 0xFFFF0FFF);
                          WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x61);
                          // Reads CHIP_CONTROL_820 again after the clear, so bits 12-15 of the new
                          // value are exactly 0x7. The order of these writes matters.
                          WriteRegister(dev::CHIP_CONTROL_030, ReadRegister(dev::CHIP_CONTROL_820) | 0x7000);
                        },
                        true},
        PreparationCase{"nothing prepared", [](ModemFixture&) {}, false},
        PreparationCase{"CHIP_CONTROL_820 not cleared",
                        [](ModemFixture&) {
                          WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x61);
                          WriteRegister(dev::CHIP_CONTROL_030, ReadRegister(dev::CHIP_CONTROL_820) | 0x7000);
                        },
                        false},
        PreparationCase{"CHIP_CONTROL_030 from the value read before the clear",
                        [](ModemFixture&) {
                          const std::uint32_t first = ReadRegister(dev::CHIP_CONTROL_820);
                          WriteRegister(dev::CHIP_CONTROL_820, first & 0xFFFF0FFF);
                          WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x61);
                          // 0x7000 sets bits 12-14 either way, so this value can differ from the
                          // accepted one in bit 15 alone.
                          WriteRegister(dev::CHIP_CONTROL_030, first | 0x7000);
                        },
                        false},
        PreparationCase{"CHIP_CONTROL_030 given 0x7000 alone",
                        [](ModemFixture&) {
                          WriteRegister(dev::CHIP_CONTROL_820, ReadRegister(dev::CHIP_CONTROL_820) & 0xFFFF0FFF);
                          WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x61);
                          // Drops the other bits of CHIP_CONTROL_820, which the accepted case
                          // carries over.
                          WriteRegister(dev::CHIP_CONTROL_030, 0x7000);
                        },
                        false},
        PreparationCase{"window control 0x16 in place of 0x61",
                        [](ModemFixture&) {
                          WriteRegister(dev::CHIP_CONTROL_820, ReadRegister(dev::CHIP_CONTROL_820) & 0xFFFF0FFF);
                          WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x16);
                          WriteRegister(dev::CHIP_CONTROL_030, ReadRegister(dev::CHIP_CONTROL_820) | 0x7000);
                        },
                        false}),
    [](const auto& param) { return CaseName(param.param.what); });

// The default stands for CRASH_CODE, the one remaining address in the suite below. A register
// added there needs its own case, or two tests would share a name.
std::string RegisterName(std::uint32_t address) {
  switch (address) {
    case dev::SPI_STATUS: return "SPI_STATUS";
    case dev::BOOT_STRAP: return "BOOT_STRAP";
    case dev::AGENT_READY: return "AGENT_READY";
    default: return "CRASH_CODE";
  }
}

class ReadOnlyRegisterTest : public ModemFixture,
                             public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ReadOnlyRegisterTest, WritesFailLikeABusError) {
  Build(sim::ModemScenario{});
  const std::uint32_t address = GetParam();
  const std::uint32_t before = ReadRegister(address);
  WriteRegister(address, 0x12345678);
  ASSERT_FALSE(world->driver.Requests().empty());
  // Must be checked before the next register read, while the write is still the latest request.
  EXPECT_EQ(world->driver.Requests().back().error, 31u);
  EXPECT_EQ(ReadRegister(address), before);
}

INSTANTIATE_TEST_SUITE_P(Registers, ReadOnlyRegisterTest,
                         ::testing::Values(dev::SPI_STATUS, dev::BOOT_STRAP, dev::AGENT_READY,
                                           dev::CRASH_CODE),
                         [](const auto& param) { return CaseName(RegisterName(param.param)); });

}  // namespace
