// The flash as the program reads it: the window at 0x1C000000 and the mapping
// at 0xBC000000, modulo the chip's size, read-only, stale while the window
// control holds its read buffer; and what programming through the agent can do
// to the cells.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/driver_channel.h"
#include "modem_fixture.h"

namespace dev = sim::device;

namespace {

// The offset is written out by hand rather than computed, so the test does not repeat the
// arithmetic it checks.
struct ViewCase {
  std::uint32_t flashSize;
  std::uint32_t address;
  std::uint32_t offset;  // the flash offset the address reads
};

class FlashViewTest : public ModemFixture, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(FlashViewTest, BothViewsReadTheChipModuloItsSize) {
  const ViewCase& c = GetParam();
  sim::ModemScenario scenario;
  scenario.flashSize = c.flashSize;
  Build(scenario);
  // Without this the read could come from the window's buffer instead of the chip.
  ClearWindowHold();
  const std::vector<std::uint8_t> read = ReadView(c.address, 64);
  const auto& flash = modem().Flash();
  EXPECT_TRUE(std::equal(read.begin(), read.end(), flash.data() + c.offset));
}

// Worked for the 0x400000 chip: 0xBCFF0000 lies 0xFF0000 into the mapping, and modulo the size
// that is 0x3F0000. 0x1CFFFFC0 reads the chip's last 64 bytes, since 0x3FFFC0 + 64 is exactly
// 0x400000.
INSTANTIATE_TEST_SUITE_P(
    Addresses, FlashViewTest,
    ::testing::Values(ViewCase{0x1000000, 0xBCFF0000, 0xFF0000}, ViewCase{0x1000000, 0x1CC50000, 0xC50000},
                      ViewCase{0x1000000, 0x1C000000, 0x000000}, ViewCase{0x400000, 0xBCFF0000, 0x3F0000},
                      ViewCase{0x400000, 0x1CFFFFC0, 0x3FFFC0}, ViewCase{0x400000, 0xBCC50000, 0x050000},
                      ViewCase{0x200000, 0x1CC40000, 0x040000}),
    [](const auto& param) {
      char name[48];
      // Size and address together make the name unique, for example Flash4096K_AtBCFF0000.
      std::snprintf(name, sizeof name, "Flash%uK_At%08X", param.param.flashSize >> 10, param.param.address);
      return std::string(name);
    });

// Each test starts with a default modem; one that needs another scenario replaces it.
class FlashReadTest : public ModemFixture {
 protected:
  void SetUp() override { Build(sim::ModemScenario{}); }
};

TEST_F(FlashReadTest, TheHeaderOfASmallChipReadsAtTheUsualAddress) {
  sim::ModemScenario scenario;
  scenario.flashSize = 0x400000;
  // Destroys the old modem first; assigning directly would construct the new one while the old
  // still existed.
  world->modem.reset();
  world->modem = std::make_unique<sim::Modem>(*world, scenario);
  ClearWindowHold();
  std::uint32_t header[24] = {};
  ASSERT_EQ(ReadMemory(0xBCFF0000, header, sizeof header, false), 1);
  EXPECT_EQ(header[0], 0xBECEF1A5u);
  EXPECT_EQ(header[1], 0x00020001u) << "version 0x10002 with its halves exchanged";
  EXPECT_EQ(header[16], 0xCAFEBABEu);
  EXPECT_EQ(header[17], 0x10000u);
  EXPECT_EQ(header[18], scenario.flashParam);
  EXPECT_EQ(header[21], 0x400000u);
  EXPECT_EQ(FlashWord(0x3F0000), 0xBECEF1A5u) << "stored big-endian at flash offset 0x3F0000";
}

TEST_F(FlashReadTest, BothViewsAreReadOnly) {
  // A copy, not a reference, so the comparison at the end can show a change.
  const auto before = modem().Flash();
  const std::uint8_t data[16] = {};
  for (std::uint32_t address : {0x1CC50000u, 0xBCC50000u}) {
    // Tried as a block and as a single register write, since the two take different helpers; both
    // must be refused with the same error in either view.
    EXPECT_EQ(WriteBlock(data, address, sizeof data, 0), 0);
    EXPECT_EQ(world->driver.Requests().back().error, 31u);
    WriteRegister(address, 0);
    EXPECT_EQ(world->driver.Requests().back().error, 31u);
  }
  EXPECT_EQ(modem().Flash(), before);
}

TEST_F(FlashReadTest, ReadsAreStaleWhileTheWindowHoldsItsBuffer) {
  PrepareChip();  // writes 0x61: reads reach the chip
  const std::vector<std::uint8_t> prior = ReadView(0x1CC50000, 4096);
  // Compared with the 0x61 that PrepareChip writes, this adds the bits 0x3000, which hold the
  // buffer. They are set after the prior read and before the erase, so the views keep the old
  // bytes while Flash() already shows 0xFF.
  WriteRegister(dev::FLASH_WINDOW_CONTROL, 0x3061);
  EraseAndWait(0xC50000);
  ASSERT_EQ(modem().Flash()[0xC50000], 0xFF);
  EXPECT_EQ(ReadView(0x1CC50000, 4096), prior) << "the buffer still holds the erased bytes";
  EXPECT_EQ(ReadView(0xBCC50000, 4096), prior) << "the mapping reads through the same buffer";
  ClearWindowHold();
  EXPECT_EQ(ReadView(0x1CC50000, 4096), std::vector<std::uint8_t>(4096, 0xFF));
}

// Here the test never sets the hold bits itself: 0x3061 is found in the control after the agent
// has programmed. A reader that does not clear them sees the erased 0xFF instead of the new data.
TEST_F(FlashReadTest, TheAgentSetsTheHoldBitsAgainWhenItPrograms) {
  PrepareChip();
  StartAgent();
  EraseAndWait(0xC50000);
  const std::vector<std::uint8_t> data = MakeImageBytes(0x10000);
  Stage(data);
  Post(0xBCC50000, 0x10000);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ReadRegister(dev::FLASH_WINDOW_CONTROL), 0x3061u);
  EXPECT_EQ(ReadView(0x1CC50000, 4096), std::vector<std::uint8_t>(4096, 0xFF))
      << "read without clearing: the flash as it was when programming began";
  ClearWindowHold();
  EXPECT_EQ(ReadView(0x1CC50000, 0x10000), data);
}

// Programs two patterns over each other without an erase between them. The cells end as the AND of
// both: 0xF0 & 0x3C = 0x30.
TEST_F(FlashReadTest, ProgrammingCanOnlyClearBits) {
  PrepareChip();
  StartAgent();
  EraseAndWait(0xC50000);
  for (std::uint8_t pattern : {std::uint8_t{0xF0}, std::uint8_t{0x3C}}) {
    Stage(std::vector<std::uint8_t>(16, pattern));
    // Clears the mailbox words of the previous round, so that the second wait and status check
    // cannot pass on what the first left behind.
    for (std::uint32_t word : {dev::MB_COMMAND_TAG, dev::MB_SLOT_10, dev::MB_STATUS, dev::MB_DONE})
      WriteRegister(Mailbox(word), 0);
    Post(0xBCC50000, 16);
    ASSERT_TRUE(WaitDone());
    // Holds in the second round too, although the cells then contain 0x30 and not the staged 0x3C;
    // this status does not show that the data arrived.
    EXPECT_EQ(ReadRegister(Mailbox(dev::MB_STATUS)), 2u);
  }
  ClearWindowHold();
  EXPECT_EQ(ReadView(0x1CC50000, 16), std::vector<std::uint8_t>(16, 0x30));
  EXPECT_EQ(modem().Flash()[0xC50010], 0xFF) << "bytes behind the length untouched";
}

// The fault is in the reading: Flash() gives the byte as held, and the views return it with one
// bit flipped.
TEST_F(FlashReadTest, AWeakCellReadsOneBitInvertedThroughBothViews) {
  sim::ModemScenario scenario;
  scenario.weakCell = true;
  scenario.weakCellOffset = 0xD12345;
  scenario.weakCellBit = 5;
  world->modem.reset();
  world->modem = std::make_unique<sim::Modem>(*world, scenario);
  ClearWindowHold();
  const std::uint8_t held = modem().Flash()[0xD12345];
  for (std::uint32_t base : {0x1C000000u, 0xBC000000u}) {
    const std::vector<std::uint8_t> read = ReadView(base + 0xD12340, 16);
    // The read starts at 0xD12340, so the weak byte is at index 5; bit 5 is the mask 0x20. The
    // five bytes before it must read unchanged.
    EXPECT_EQ(read[5], held ^ 0x20);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 5, modem().Flash().begin() + 0xD12340));
  }
}

}  // namespace
