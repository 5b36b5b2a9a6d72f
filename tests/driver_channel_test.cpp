// The driver channel as the driver sees it: byte layouts, piece splits and
// stated lengths, failures and their log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "platform/trace_platform.h"
#include "support/sim_fixture.h"

namespace {

// The region holds 131072 bytes, more than the longest block written below (76048), so the byte
// after a block can be checked too.
constexpr std::uint32_t kRamBase = 0xBFC00000;
constexpr std::uint32_t kRamSize = 0x20000;

// The void pointer must be the vector given to TracePlatformInstall; the cast does not check it.
void CollectLine(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

class DriverChannelTest : public SimFixture {
 protected:
  DriverChannelTest() : ram(world->space.MapRam(kRamBase, kRamSize, "ram")) {
    // Gives the register tests an address that answers. 0xAF00A104 is left unmapped for the tests
    // that need a failing one.
    world->space.MapPlainRegister(0xAF003040, 0, "spi-command");
  }

  // Tests call this after the steps they don't want in the expected trace, often after opening the
  // device.
  void StartTrace() { TracePlatformInstall(CollectLine, &trace); }
  // The trace holds a pointer to the member below, so it is removed before that member is
  // destroyed.
  ~DriverChannelTest() override { TracePlatformRemove(); }

  // Requests the driver received after the begin request.
  std::vector<sim::Request> Served() const {
    // Skips the begin request by position, so it needs OpenWithAccess to have run first; on an
    // empty list the range would be invalid.
    const auto& all = world->driver.Requests();
    return {all.begin() + 1, all.end()};
  }

  sim::RamRegion& ram;
  std::vector<std::string> trace;
};

TEST_F(DriverChannelTest, OpenUsesTheDriversPathAndClosesOnce) {
  StartTrace();
  ASSERT_EQ(OpenDevice(), 0);
  CloseDevice();
  CloseDevice();
  // The raw literal keeps each backslash, so the path has two after the dot as well: 5 characters
  // up to there and 13 letters make the 18 checked below.
  EXPECT_EQ(trace, (std::vector<std::string>{R"(open "\\.\\BcmPcmciaCard" -> ok)", "close"}));
  EXPECT_EQ(std::strlen(DEVICE_PATH), 18u);
  EXPECT_EQ(world->driver.Closes(), 1);
  EXPECT_EQ(world->driver.BadCloses(), 0);
}

TEST_F(DriverChannelTest, FailedOpenLeavesNothingToClose) {
  world->driver.SetOpenError(50);
  EXPECT_EQ(OpenDevice(), -1);
  CloseDevice();
  // A close sent without an open handle would be counted here, so 0 shows that CloseDevice did
  // nothing.
  EXPECT_EQ(world->driver.BadCloses(), 0);
  EXPECT_TRUE(dialog.log.empty());
}

TEST_F(DriverChannelTest, RegisterRequestsCarryValueBeforeAddress) {
  OpenWithAccess();
  StartTrace();
  WriteRegister(0xAF003040, 0x06000000);
  EXPECT_EQ(ReadRegister(0xAF003040), 0x06000000u);
  // Words travel low byte first: 0x06000000 is sent as 00000006 and 0xAF003040 as 403000af. The
  // read sends the address alone and gets the four value bytes back.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "ioctl 0022215c in=00000006403000af out=0 -> ok out=",
                       "ioctl 00222160 in=403000af out=4 -> ok out=00000006",
                   }));
}

TEST_F(DriverChannelTest, AccessRequestsSendFourZeroBytes) {
  ASSERT_EQ(OpenDevice(), 0);
  StartTrace();
  EXPECT_EQ(BeginChipAccess(), 1);
  EXPECT_EQ(EndChipAccess(), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"ioctl 00222430 in=00000000 out=0 -> ok out=",
                                             "ioctl 00222434 in=00000000 out=0 -> ok out="}));
}

// statedLengths are whole request sizes, the 12 bytes around the data included.
struct SplitCase {
  std::uint32_t length;
  std::vector<std::uint32_t> statedLengths;
};

class BlockWriteSplit : public DriverChannelTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(BlockWriteSplit, PiecesOf4084WithTwelveBytesOfHeadAndTail) {
  const SplitCase& c = GetParam();
  OpenWithAccess();
  std::vector<unsigned char> data(c.length);
  // The pattern repeats after 256 bytes, and 4084 is 15 * 256 + 244, so a piece stored at another
  // piece's place would not match.
  std::iota(data.begin(), data.end(), static_cast<unsigned char>(1));
  ASSERT_EQ(WriteBlock(data.data(), kRamBase, c.length, 0), 1);

  const auto served = Served();
  ASSERT_EQ(served.size(), c.statedLengths.size());
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(served[i].kind, sim::RequestKind::WriteBlock);
    EXPECT_EQ(served[i].address, kRamBase + 4084 * i) << "piece " << i;
    // The simulator reports the data length alone. For 4085 bytes the pieces hold 4084 and 1,
    // stated as 4096 and 13.
    EXPECT_EQ(served[i].length + 12, c.statedLengths[i]) << "piece " << i;
  }
  EXPECT_EQ(0, std::memcmp(ram.Bytes().data(), data.data(), c.length));
  // Relies on the RAM starting out as zeros.
  EXPECT_EQ(ram.Bytes()[c.length], 0) << "nothing written past the block";
}

// 76048 bytes are 18 full pieces (73512) and a rest of 2536, which is stated as 2548.
std::vector<std::uint32_t> AgentSplit() {
  std::vector<std::uint32_t> lengths(18, 4096);
  lengths.push_back(2548);
  return lengths;
}

INSTANTIATE_TEST_SUITE_P(Lengths, BlockWriteSplit,
                         ::testing::Values(SplitCase{4084, {4096}}, SplitCase{4085, {4096, 13}},
                                           SplitCase{1, {13}}, SplitCase{76048, AgentSplit()}));

TEST_F(DriverChannelTest, BlockWriteRecordHoldsAddressWordDataAndZeroTail) {
  OpenWithAccess();
  StartTrace();
  const unsigned char data[3] = {0xAA, 0xBB, 0xCC};
  WriteBlock(data, kRamBase + 0x10, 3, 0x11223344);
  ASSERT_EQ(trace.size(), 1u);
  // In order: address 0xBFC00010, the word 0x11223344, three data bytes, four zero bytes. That
  // makes 15, the data length plus 12.
  EXPECT_EQ(trace[0], "ioctl 0022242c in=1000c0bf44332211aabbcc00000000 out=0 -> ok out=");
}

TEST_F(DriverChannelTest, FailedMiddlePieceIsLoggedWithTheBlockAddressAndTheRestIsSent) {
  OpenWithAccess();
  std::vector<unsigned char> data(3 * 4084, 0x5A);
  // Requests are numbered from 0, so the current count is the number of the next one, and one more
  // is the second piece.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 1);
  EXPECT_EQ(WriteBlock(data.data(), kRamBase, static_cast<std::uint32_t>(data.size()), 0), 0);
  EXPECT_EQ(Served().size(), 3u);
  // The failed piece began at bfc00ff4, yet the line names the start of the block.
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"\r\nОШИБКА: IOCTL FAILURE WRITE bfc00000\r\n"}));
  EXPECT_EQ(ram.Bytes()[2 * 4084], 0x5A) << "third piece still written";
}

TEST_F(DriverChannelTest, FailedWordReadReturnsThePresetAndLogsTheAddress) {
  OpenWithAccess();
  // Starts at a value the call does not report, so the 0 below proves that it was written.
  int result = -1;
  EXPECT_EQ(ReadRegister(0xAF00A104, &result), 0xDEADBEAFu);  // unmapped: a bus error in the driver
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"\r\nОШИБКА: IOCTL FAILURE READ af00a104\r\n"}));
}

TEST_F(DriverChannelTest, FailedWordWriteIsLoggedAndReported) {
  OpenWithAccess();
  EXPECT_EQ(WriteRegister(0xAF00A104, 1), 0);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"\r\nОШИБКА: IOCTL FAILURE WRITE af00a104\r\n"}));
  // A successful write returns 1 and adds no line, so the log still holds the one from the
  // failure.
  EXPECT_EQ(WriteRegister(kRamBase, 1), 1);
  EXPECT_EQ(dialog.lines.size(), 1u);
}

// The word a read delivers says nothing about the request: a device word may
// hold the preset, and a driver may fail a request after writing the word.
struct WordReadCase {
  const char* name;
  std::uint32_t stored;  // in the device's RAM, device byte order
  bool failLeaving;      // the request fails with this word left in the output
  std::uint32_t left;
  std::uint32_t word;
  int result;
};

class WordReadResult : public DriverChannelTest, public ::testing::WithParamInterface<WordReadCase> {};

TEST_P(WordReadResult, TellsAFailureApartFromTheWordDelivered) {
  const WordReadCase& c = GetParam();
  OpenWithAccess();
  // Stores the word high byte first, the device's order: 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) ram.Bytes()[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.stored >> (24 - 8 * i));
  if (c.failLeaving) FailWordReadsLeaving(kRamBase, c.left);
  int result = -1;
  EXPECT_EQ(ReadRegister(kRamBase, &result), c.word);
  EXPECT_EQ(result, c.result);
  // A failure logs one line and a success none, whatever the word was.
  EXPECT_EQ(dialog.lines.size(), c.result == 1 ? 0u : 1u);
}

// The second and fourth cases both deliver 0xDEADBEAF, once as a success and once as a failure, so
// the result is what tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordReadResult,
    ::testing::Values(WordReadCase{"Read", 0x12345678, false, 0, 0x12345678, 1},
                      WordReadCase{"HoldsThePreset", 0xDEADBEAF, false, 0, 0xDEADBEAF, 1},
                      WordReadCase{"FailsLeavingAnotherWord", 0x12345678, true, 0xFACEBEAD, 0xFACEBEAD, 0},
                      WordReadCase{"FailsLeavingThePreset", 0x12345678, true, 0xDEADBEAF, 0xDEADBEAF, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DriverChannelTest, MemoryReadGoesInSixteenBytePiecesAndStopsAtTheFirstFailure) {
  OpenWithAccess();
  for (std::uint32_t i = 0; i < 96; ++i) ram.Bytes()[i] = static_cast<std::uint8_t>(i);
  unsigned char buffer[96];
  // The RAM holds 0 to 95, so a byte still at 0xEE was not written by the read.
  std::memset(buffer, 0xEE, sizeof buffer);
  // Fails the third of the six pieces that 96 bytes need; the three served requests below include
  // it.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 2);

  EXPECT_EQ(ReadMemory(kRamBase, buffer, 96, true), 0);
  const auto served = Served();
  ASSERT_EQ(served.size(), 3u);
  for (std::size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(served[i].address, kRamBase + 16 * i);
    EXPECT_EQ(served[i].length, 16u);
  }
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{"\r\nОШИБКА: IOCTL FAILURE READ bfc00020 \r\n",
                                                    "\r\nОШИБКА: bulk read failed\r\n"}));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buffer[i], i) << "byte " << i;
  // The bytes are 0xBFC00020 low byte first. The swap was not applied to this piece, or they would
  // read bfc00020; the pieces before it did arrive in device order.
  EXPECT_EQ(Hex(buffer + 32, 4), "2000c0bf") << "the failed piece keeps its address word";
  EXPECT_EQ(buffer[36], 0xEE);
  EXPECT_EQ(buffer[48], 0xEE);
}

TEST_F(DriverChannelTest, MemoryReadOfNothingSendsNothing) {
  OpenWithAccess();
  // With length 0 the buffer may be null, and the call counts as a success.
  EXPECT_EQ(ReadMemory(kRamBase, nullptr, 0, false), 1);
  EXPECT_TRUE(Served().empty());
}

TEST_F(DriverChannelTest, ReadsDeliverHostOrderWordsAndTheSwapRestoresDeviceOrder) {
  OpenWithAccess();
  const unsigned char device[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(ram.Bytes().data(), device, sizeof device);

  unsigned char plain[8];
  ASSERT_EQ(ReadBlock(kRamBase, plain, 8, false), 1);
  // Each word arrives with its four bytes reversed: 11 22 33 44 comes as 44 33 22 11.
  EXPECT_EQ(Hex(plain, 8), "4433221188776655");

  unsigned char six[6];
  ASSERT_EQ(ReadBlock(kRamBase, six, 6, true), 1);
  EXPECT_EQ(Hex(six, 6), "112233445566") << "one word converted, the tail as delivered";

  EXPECT_EQ(ReadRegister(kRamBase), 0x11223344u);
}

TEST_F(DriverChannelTest, WrittenBytesReadBackEqualWithTheSwap) {
  OpenWithAccess();
  std::vector<unsigned char> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  ASSERT_EQ(WriteBlock(data.data(), kRamBase, 5000, 0), 1);
  // Reading goes in 16-byte pieces, so the length is rounded up from 5000 to 5008, which is 313
  // pieces. The comparison leaves out the 8 extra bytes.
  std::vector<unsigned char> back(5008);
  ASSERT_EQ(ReadMemory(kRamBase, back.data(), 5008, true), 1);
  EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
}

TEST_F(DriverChannelTest, SwapWordsLeavesTheTailAlone) {
  unsigned char bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  // Seven bytes hold one whole word, which is reversed; the last three stay in place.
  SwapWords(bytes, 7);
  EXPECT_EQ(Hex(bytes, 7), "04030201050607");
}

struct AccessFailure {
  bool begin;
  std::uint32_t error;
  const char* message;
};

class AccessRequestFailure : public DriverChannelTest,
                             public ::testing::WithParamInterface<AccessFailure> {};

TEST_P(AccessRequestFailure, LogsTheCodeInDecimalThenTheError) {
  const AccessFailure& c = GetParam();
  ASSERT_EQ(OpenDevice(), 0);
  // The end request is sent here without a begin before it; the injected error is the one the log
  // must show.
  world->driver.Faults().FailKind(c.begin ? sim::RequestKind::BeginAccess : sim::RequestKind::EndAccess,
                                  c.error);
  EXPECT_EQ(c.begin ? BeginChipAccess() : EndChipAccess(), 0);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{c.message}));
}

// The logged numbers are the request codes in decimal: 0x222430 is 2237488 and 0x222434 is
// 2237492.
INSTANTIATE_TEST_SUITE_P(Requests, AccessRequestFailure,
                         ::testing::Values(AccessFailure{true, 31, "\r\nОШИБКА: 2237488 IOCTL: 31\r\n"},
                                           AccessFailure{false, 1167, "\r\nОШИБКА: 2237492 IOCTL: 1167\r\n"}));

TEST_F(DriverChannelTest, RequestsOutsideChipAccessAreRefusedByTheDriver) {
  ASSERT_EQ(OpenDevice(), 0);
  EXPECT_EQ(ReadRegister(kRamBase), 0xDEADBEAFu);
  ASSERT_EQ(BeginChipAccess(), 1);
  ASSERT_EQ(EndChipAccess(), 1);
  WriteRegister(kRamBase, 1);
  const auto& requests = world->driver.Requests();
  // The refused requests are recorded too: the read is number 0, begin and end are 1 and 2, the
  // write is 3.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].error, sim::ERROR_NOT_READY_CODE);
  EXPECT_EQ(requests[3].error, sim::ERROR_NOT_READY_CODE);
  // The word 1 would be stored high byte first, so its 1 would have landed in this byte.
  EXPECT_EQ(ram.Bytes()[3], 0);
}

}  // namespace
