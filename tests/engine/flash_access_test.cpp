// The SPI commands, the erase poll and its bound, flash reads through the
// window, and the chip preparation, as the driver sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/flash_access.h"
#include "engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Scripted registers answer reads in list order and then repeat their last value, so {1} stands
// for a flash that stays busy and the default {0} for one that is ready at the first poll.
class FlashAccessTest : public EngineTest {
 protected:
  FlashAccessTest() {
    command = Script(SPI_COMMAND, {0}, "spi-command");
    status = Script(SPI_STATUS, {0}, "spi-status");
  }
  std::shared_ptr<ScriptedRegister> command;
  std::shared_ptr<ScriptedRegister> status;
};

TEST_F(FlashAccessTest, EraseSendsEnableAndEraseThenPollsAfterAPause) {
  Open();
  EXPECT_EQ(EraseFlashSector(0xBCC50000), 1);
  // Each command word carries the SPI opcode in its top byte: 06 enables writing, d8 erases the
  // sector at the low 24 bits (0xBCC50000 gives d8c50000), 05 asks for the status. The erase must
  // follow the enable, since the flash ignores it otherwise.
  EXPECT_EQ(Requests(), (Lines{
                            "W af003040 06000000 @0",
                            "W af003040 d8c50000 @0",
                            "W af003040 05000000 @100",
                            "R af003048 00000000 @200",
                        }));
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(FlashAccessTest, EraseWritesTheStatusCommandBeforeEveryRead) {
  status->reads = {1, 1, 0};
  Open();
  EXPECT_EQ(EraseFlashSector(0x00C60000), 1);
  // One round is a status command, 100 ms, then a read. With the pause of 100 ms before the first
  // round, three rounds end at 100 + 3 * 100 = 400.
  EXPECT_EQ(Requests(), (Lines{
                            "W af003040 06000000 @0",
                            "W af003040 d8c60000 @0",
                            "W af003040 05000000 @100",
                            "R af003048 00000001 @200",
                            "W af003040 05000000 @200",
                            "R af003048 00000001 @300",
                            "W af003040 05000000 @300",
                            "R af003048 00000000 @400",
                        }));
  EXPECT_EQ(world->clock.SleptMs(), 400u);
}

TEST_F(FlashAccessTest, EraseTakesOnlyTheLow24BitsOfTheAddress) {
  Open();
  EraseFlashSector(0xFFFFFFFF);
  // An unmasked address would run into the opcode: 0xFFFFFFFF has to become 0xD8FFFFFF.
  EXPECT_EQ(command->writes, (std::vector<std::uint32_t>{0x06000000, 0xD8FFFFFF, 0x05000000}));
}

// Only bit 0 is the busy bit: other status bits (write enable latch, block
// protection) do not keep the poll going.
TEST_F(FlashAccessTest, EraseEndsOnBusyBitClearWhateverTheOtherBits) {
  // 0x3 still has bit 0 set; 0xFE has it clear and the seven others set, so the second read ends
  // the poll.
  status->reads = {0x3, 0xFE};
  Open();
  EXPECT_EQ(EraseFlashSector(0xBCC50000), 1);
  EXPECT_EQ(status->readCount, 2u);
}

struct StuckCase {
  const char* name;
  bool statusReadsFail;
};

class EraseBound : public FlashAccessTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(EraseBound, AFlashThatStaysBusyEndsThePollWithItsOwnLine) {
  status->reads = {1};
  Open();
  if (GetParam().statusReadsFail) world->driver.Faults().FailAddress(SPI_STATUS, 31);
  EXPECT_EQ(EraseFlashSector(0xBCC50000), 0);
  // The bound as chosen for it: 300 polls of 100 ms, 30 s, ten times a
  // datasheet's longest block erase. Written as the number, so that a changed
  // constant (30 polls would take a slow chip for a dead one) fails here.
  constexpr std::uint32_t polls = 300;
  EXPECT_EQ(Requests("W").size(), 2 + polls);
  EXPECT_EQ(Requests("R").size(), polls);
  EXPECT_EQ(Now(), 100u + 100u * polls);
  EXPECT_EQ(dialog.lines.back(),
            "\r\nОШИБКА: таймаут ожидания ответа модема: стирание сектора по адресу 0xbcc50000 не завершилось\r\n");
  EXPECT_EQ(LogCount("стирание сектора"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stuck, EraseBound,
                         ::testing::Values(StuckCase{"Busy", false}, StuckCase{"StatusReadFails", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(FlashAccessTest, UnprotectPausesAfterEachCommand) {
  Open();
  UnprotectFlash();
  EXPECT_EQ(Requests(), (Lines{"W af003040 06000000 @0", "W af003040 01000000 @2"}));
  // The second pause follows the last request, so only the slept total of 2 + 2 shows it.
  EXPECT_EQ(world->clock.SleptMs(), 4u);
}

TEST_F(FlashAccessTest, PrepareChipTakesTheSecondValueFrom820) {
  auto control820 = Script(CHIP_CONTROL_820, {0x0000F123, 0x00000123}, "chip-820");
  auto control030 = Script(CHIP_CONTROL_030, {0xAAAAAAAA}, "chip-030");
  auto window = Script(FLASH_WINDOW_CONTROL, {0x3061}, "window");
  Open();
  PrepareChip();
  // 0xF123 goes back to 820 with bits 12 to 15 cleared; the second read, 0x123, goes to 030 with
  // bits 12 to 14 set, giving 0x7123. The 6 ms are 2 after that write and 2 after each unprotect
  // command.
  EXPECT_EQ(Requests(), (Lines{
                            "R af000820 0000f123 @0",
                            "W af000820 00000123 @0",
                            "W af003050 00000061 @0",
                            "R af000820 00000123 @0",
                            "W af000030 00007123 @0",
                            "W af003040 06000000 @2",
                            "W af003040 01000000 @4",
                        }));
  EXPECT_EQ(control030->readCount, 0u);
  EXPECT_EQ(world->clock.SleptMs(), 6u);
}

struct WindowCase {
  std::uint32_t read;
  std::uint32_t written;
};

class PrepareFlashReadCase : public FlashAccessTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PrepareFlashReadCase, ClearsBits12And13Only) {
  auto window = Script(FLASH_WINDOW_CONTROL, {GetParam().read}, "window");
  Open();
  PrepareFlashRead();
  EXPECT_EQ(window->writes, (std::vector<std::uint32_t>{GetParam().written}));
}

INSTANTIATE_TEST_SUITE_P(Values, PrepareFlashReadCase,
                         ::testing::Values(WindowCase{0x00003061, 0x00000061},
                                           WindowCase{0xFFFFFFFF, 0xFFFFCFFF},
                                           WindowCase{0x00000061, 0x00000061}));

class FlashWindowTest : public EngineTest {
 protected:
  FlashWindowTest() : flash(world->space.MapRam(FLASH_WINDOW, 0x1000000, "flash-window")) {
    // 13 * i alone repeats every 256 bytes, which would make the 4096-byte chunks equal; adding i
    // >> 12 shifts each chunk's values by one more, so a swapped chunk fails the comparison.
    for (std::size_t i = 0; i < flash.Bytes().size(); ++i)
      flash.Bytes()[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
  }
  sim::RamRegion& flash;
};

TEST_F(FlashWindowTest, WordReadsKeepTheLow24BitsAsTheOffset) {
  const std::uint8_t mark[4] = {0xFA, 0xCE, 0xBE, 0xAD};
  std::memcpy(flash.Bytes().data() + 0xFFFFE0, mark, 4);
  Open();
  // The bytes FA CE BE AD come back as 0xFACEBEAD, first byte highest, and 0xBCFFFFE0 is read at
  // 0x1CFFFFE0.
  EXPECT_EQ(ReadFlashWord(0xBCFFFFE0), 0xFACEBEADu);
  ReadFlashWord(0x00FFFFEC);
  const auto lines = Requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "R 1cffffe0 facebead @0");
  EXPECT_EQ(lines[1].substr(0, 11), "R 1cffffec ");
}

TEST_F(FlashWindowTest, ReadGoesIn4096ByteChunksOf16ByteRequestsInFlashOrder) {
  Open();
  std::vector<unsigned char> buffer(0x10000);
  EXPECT_EQ(ReadFlash(buffer.data(), 0xC40000, 0x10000), 1);
  const auto& all = world->driver.Requests();
  ASSERT_EQ(Requests().size(), 4096u);
  // 0x10000 bytes are 16 chunks of 256 requests. The full list has one request ahead of the reads
  // that Requests() does not show, hence the index 1 + i.
  for (std::uint32_t i = 0; i < 4096; ++i) {
    ASSERT_EQ(all[1 + i].kind, sim::RequestKind::ReadBlock);
    ASSERT_EQ(all[1 + i].address, 0x1CC40000 + 16 * i);
    ASSERT_EQ(all[1 + i].length, 16u);
  }
  EXPECT_EQ(0, std::memcmp(buffer.data(), flash.Bytes().data() + 0xC40000, 0x10000));
}

TEST_F(FlashWindowTest, ReadOfAnOddLengthEndsWithAShortChunk) {
  Open();
  std::vector<unsigned char> buffer(5000);
  EXPECT_EQ(ReadFlash(buffer.data(), 0x100, 5000), 1);
  const auto blocks = Requests("RB");
  ASSERT_EQ(blocks.size(), 256u + 57u);  // 4096 in 256 requests, then 904 = 56 * 16 + 8
  // The last piece starts at 0x100 + 4096 + 56 * 16 = 0x1480 in the flash.
  EXPECT_EQ(blocks.back(), "RB 1c001480 8 @0");
  EXPECT_EQ(0, std::memcmp(buffer.data(), flash.Bytes().data() + 0x100, 5000));
}

TEST_F(FlashWindowTest, AFailedChunkEndsTheReadAndLeavesTheRestOfTheBuffer) {
  Open();
  std::vector<unsigned char> buffer(4 * 4096, 0xEE);
  // The fifth request of the third chunk fails.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 2 * 256 + 4);
  EXPECT_EQ(ReadFlash(buffer.data(), 0x200000, 4 * 4096), 0);
  EXPECT_EQ(Requests("RB").size(), 2u * 256 + 5);
  // Two whole chunks and the four 16-byte pieces before the failure are delivered.
  EXPECT_EQ(0, std::memcmp(buffer.data(), flash.Bytes().data() + 0x200000, 2 * 4096 + 64));
  // The failed piece leaves its request address, 0x1C202040, in the buffer in little-endian order:
  // 40 20 20 1c. The bytes checked after it still hold the 0xEE fill.
  EXPECT_EQ(Hex(buffer.data() + 2 * 4096 + 64, 4), "4020201c") << "the failed piece keeps its address";
  EXPECT_EQ(buffer[2 * 4096 + 68], 0xEE);
  EXPECT_EQ(buffer[3 * 4096], 0xEE);
  EXPECT_EQ(dialog.lines, (Lines{"\r\nОШИБКА: IOCTL FAILURE READ 1c202040 \r\n",
                                 "\r\nОШИБКА: bulk read failed\r\n"}));
}

}  // namespace
