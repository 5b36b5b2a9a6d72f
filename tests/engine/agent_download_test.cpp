// The presence test, the boot bit, the download and its read-back, as the
// driver sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/agent_download.h"
#include "engine/agent_protocol.h"
#include "engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Words = std::vector<std::uint32_t>;

// The boot bit turns this into 0xC000000F and back. The bits around it show that the rest of the
// word survives each read, change and write.
constexpr std::uint32_t kControl = 0x8000000F;  // bit 30 clear, others set here and there

// Maps memory for the agent and the five registers that LoadFlashAgent touches. Both marks and the
// crash code start at zero, so a test that does not call Marks takes the download path.
class AgentDownloadTest : public EngineTest {
 protected:
  AgentDownloadTest() : ram(world->space.MapRam(AGENT_LOAD_ADDRESS, 0x20000, "agent-ram")) {
    mark1 = Plain(MB_AGENT_MARK_1, 0, "mark-1");
    mark2 = Plain(MB_AGENT_MARK_2, 0, "mark-2");
    crash = Plain(CRASH_CODE, 0, "crash-code");
    strap = Plain(BOOT_STRAP, 0, "boot-strap");
    control = Plain(BOOT_CONTROL, kControl, "boot-control");
  }

  // Sets what the three presence reads return. It has to run before LoadFlashAgent, which makes
  // those reads first.
  void Marks(std::uint32_t first, std::uint32_t second, std::uint32_t crashCode) {
    mark1->reads = {first};
    mark2->reads = {second};
    crash->reads = {crashCode};
  }

  // Counts block reads as requested, failed ones included: a failure at piece 0 still gives 1.
  std::size_t BlockReads() const { return Requests("RB").size(); }

  sim::RamRegion& ram;
  std::shared_ptr<ScriptedRegister> mark1, mark2, crash, strap, control;
};

struct PresenceCase {
  std::uint32_t mark1;
  std::uint32_t mark2;
  std::uint32_t crash;
};

// The agent counts as running only when both marks hold AGENT_MARK and the crash code is nonzero;
// these rows meet all three conditions.
class AgentFound : public AgentDownloadTest, public ::testing::WithParamInterface<PresenceCase> {};

// LoadFlashAgent returns 1 both for an agent found and for one downloaded, so the result alone
// proves little. The full request list shows that neither the boot register nor the agent's memory
// was touched.
TEST_P(AgentFound, AfterThreeReadsAndWritesNothing) {
  Marks(GetParam().mark1, GetParam().mark2, GetParam().crash);
  Open();
  EXPECT_EQ(LoadFlashAgent(), 1);
  EXPECT_EQ(Requests(), (Lines{
                            "R bff0004c beadface @0",
                            "R bff00050 beadface @0",
                            "R af00a104 " + Hex32(GetParam().crash) + " @0",
                        }));
}

// The crash value counts as nonzero: the crash shows at the first command.
INSTANTIATE_TEST_SUITE_P(Codes, AgentFound,
                         ::testing::Values(PresenceCase{AGENT_MARK, AGENT_MARK, 1},
                                           PresenceCase{AGENT_MARK, AGENT_MARK, CRASH_VALUE}));

// Each row breaks at least one of the three conditions. Correct marks with a zero crash code still
// mean a download, and so does a single wrong mark with a nonzero crash code.
class AgentMissing : public AgentDownloadTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(AgentMissing, IsDownloadedVerifiedAndMarked) {
  Marks(GetParam().mark1, GetParam().mark2, GetParam().crash);
  Open();
  EXPECT_EQ(LoadFlashAgent(), 1);
  // 76,048 bytes are read back as 18 pieces of 4096 and a last one of 2320.
  EXPECT_EQ(Requests("RB").size(), 19u);
  EXPECT_EQ(mark1->writes, (Words{AGENT_MARK}));
  EXPECT_EQ(mark2->writes, (Words{AGENT_MARK}));
  // Compares the mapped memory directly, so the check does not lean on the read-back that
  // LoadFlashAgent makes itself.
  EXPECT_EQ(0, std::memcmp(ram.Bytes().data(), AgentImage, 76048)) << "the agent's 76,048 bytes";
  EXPECT_TRUE(dialog.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, AgentMissing,
                         ::testing::Values(PresenceCase{AGENT_MARK, AGENT_MARK, 0},  // a fresh modem
                                           PresenceCase{AGENT_MARK, 0x12345678, 1},
                                           PresenceCase{0x12345678, AGENT_MARK, 1},
                                           PresenceCase{0x12345678, 0x12345678, 1},
                                           PresenceCase{0, 0, 0}));

// The reference for the request indexes used by the failure tests below, counted from 0: 0-2
// presence, 3-5 hold, 6-24 block writes, 25-43 block reads, 44-45 marks, 46-48 release. A request
// added or removed here shifts those indexes too. Writes go in pieces of 4084 bytes (18 * 4084 +
// 2536 = 76,048) and reads in pieces of 4096, so the piece borders of the two passes differ. The
// marks are written only after the whole read-back, and the release comes after the marks.
TEST_F(AgentDownloadTest, DownloadRequestsInOrder) {
  Open();
  ASSERT_EQ(LoadFlashAgent(), 1);
  EXPECT_EQ(Requests(), (Lines{
                            "R bff0004c 00000000 @0",
                            "R bff00050 00000000 @0",
                            "R af00a104 00000000 @0",
                            "R 0f000c00 00000000 @0",
                            "R 0f00000c 8000000f @0",
                            "W 0f00000c c000000f @0",
                            "WB bfc00000 4084 @0",
                            "WB bfc00ff4 4084 @0",
                            "WB bfc01fe8 4084 @0",
                            "WB bfc02fdc 4084 @0",
                            "WB bfc03fd0 4084 @0",
                            "WB bfc04fc4 4084 @0",
                            "WB bfc05fb8 4084 @0",
                            "WB bfc06fac 4084 @0",
                            "WB bfc07fa0 4084 @0",
                            "WB bfc08f94 4084 @0",
                            "WB bfc09f88 4084 @0",
                            "WB bfc0af7c 4084 @0",
                            "WB bfc0bf70 4084 @0",
                            "WB bfc0cf64 4084 @0",
                            "WB bfc0df58 4084 @0",
                            "WB bfc0ef4c 4084 @0",
                            "WB bfc0ff40 4084 @0",
                            "WB bfc10f34 4084 @0",
                            "WB bfc11f28 2536 @0",
                            "RB bfc00000 4096 @0",
                            "RB bfc01000 4096 @0",
                            "RB bfc02000 4096 @0",
                            "RB bfc03000 4096 @0",
                            "RB bfc04000 4096 @0",
                            "RB bfc05000 4096 @0",
                            "RB bfc06000 4096 @0",
                            "RB bfc07000 4096 @0",
                            "RB bfc08000 4096 @0",
                            "RB bfc09000 4096 @0",
                            "RB bfc0a000 4096 @0",
                            "RB bfc0b000 4096 @0",
                            "RB bfc0c000 4096 @0",
                            "RB bfc0d000 4096 @0",
                            "RB bfc0e000 4096 @0",
                            "RB bfc0f000 4096 @0",
                            "RB bfc10000 4096 @0",
                            "RB bfc11000 4096 @0",
                            "RB bfc12000 2320 @0",
                            "W bff0004c beadface @0",
                            "W bff00050 beadface @0",
                            "R 0f000c00 00000000 @0",
                            "R 0f00000c c000000f @0",
                            "W 0f00000c 8000000f @0",
                        }));
}

struct StrapCase {
  Words straps;        // values of the two strap reads
  Words controlWrites; // BOOT_CONTROL before the download, then after it
};

class BootBitSense : public AgentDownloadTest, public ::testing::WithParamInterface<StrapCase> {};

// When bits 5 and 6 of the strap are both clear, bit 30 is set before the download and cleared
// after it; when either is set, the two steps swap. The bit is changed in the word just read from
// BOOT_CONTROL, so the second write builds on the first.
TEST_P(BootBitSense, FollowsStrapBits5And6ReadAfreshEachTime) {
  strap->holdWrites = false;
  strap->reads = GetParam().straps;
  Open();
  ASSERT_EQ(LoadFlashAgent(), 1);
  EXPECT_EQ(control->writes, GetParam().controlWrites);
  // One read before the download and one after it: the first value is not kept for the release.
  EXPECT_EQ(strap->readCount, 2u);
}

// 0x20 and 0x40 show that either bit alone is enough. 0xFFFFFF9F has every bit except those two
// and must act like 0x00. In the last row the first step writes 0xC000000F, and the second, now
// told to set the bit, finds it set and writes the same word again.
INSTANTIATE_TEST_SUITE_P(
    Straps, BootBitSense,
    ::testing::Values(StrapCase{{0x00, 0x00}, {0xC000000F, 0x8000000F}},
                      StrapCase{{0x20, 0x20}, {0x8000000F, 0xC000000F}},
                      StrapCase{{0x40, 0x40}, {0x8000000F, 0xC000000F}},
                      StrapCase{{0x60, 0x60}, {0x8000000F, 0xC000000F}},
                      StrapCase{{0xFFFFFF9F, 0xFFFFFF9F}, {0xC000000F, 0x8000000F}},
                      // A strap that reads differently the second time decides afresh.
                      StrapCase{{0x00, 0x60}, {0xC000000F, 0xC000000F}}));

// Two lines are logged for one failure: the first names the address of the failed request, the
// second the whole transfer, 0x12910 being all 76,048 bytes and not the 4084 of the failed piece.
TEST_F(AgentDownloadTest, AFailedWriteIsReportedWithTheWholeBlockAndNothingIsRead) {
  Open();
  world->driver.Faults().FailKind(sim::RequestKind::WriteBlock, 31, 1);
  EXPECT_EQ(LoadFlashAgent(), 0);
  EXPECT_EQ(dialog.lines, (Lines{
                              "\r\nОШИБКА: IOCTL FAILURE WRITE bfc00000\r\n",
                              "\r\nОШИБКА: запись, адрес 0xbfc00000, длина 0x12910\r\n",
                          }));
  EXPECT_EQ(Requests("WB").size(), 19u) << "the pieces after the failed one still go";
  EXPECT_EQ(BlockReads(), 0u);
  // With the marks unwritten, the next presence test does not take the incomplete agent for a
  // running one.
  EXPECT_TRUE(mark1->writes.empty());
  EXPECT_TRUE(mark2->writes.empty());
  // The single entry is the hold write; a failed download returns without the release step.
  EXPECT_EQ(control->writes, (Words{0xC000000F})) << "bit 30 stays changed";
}

// A failed read of the strap or of the boot register before the download
// leaves the register as it was and ends the download: writing the failed
// read's word back would hold the processor until the modem loses power, so
// that running the program again could not help.
struct BootReadFailCase {
  const char* name;
  std::uint32_t request;  // its index in the download's requests
  std::uint32_t address;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the type's
// namespace. Without it, a failing case would be shown as raw bytes.
void PrintTo(const BootReadFailCase& c, std::ostream* out) { *out << c.name; }

class BootReadFailure : public AgentDownloadTest, public ::testing::WithParamInterface<BootReadFailCase> {};

TEST_P(BootReadFailure, LeavesTheRegisterAsItWasAndEndsTheDownload) {
  const BootReadFailCase& c = GetParam();
  Open();
  // The index is added to the count taken after Open, so requests made while opening do not shift
  // it.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + c.request);
  EXPECT_EQ(LoadFlashAgent(), 0);
  char line[64];
  // %x prints no leading zeros: address 0x0F000C00 appears as f000c00.
  std::snprintf(line, sizeof line, "\r\nОШИБКА: IOCTL FAILURE READ %x\r\n", c.address);
  EXPECT_EQ(dialog.lines, (Lines{line}));
  EXPECT_TRUE(control->writes.empty());
  EXPECT_TRUE(Requests("WB").empty());
  // The failed request is itself counted, hence the + 1: a failure at index 3 leaves four
  // requests.
  EXPECT_EQ(Requests().size(), c.request + 1) << "nothing follows the failed read";
  EXPECT_FALSE(AgentReleaseFailed()) << "nothing held, nothing marked";
}

// Index 3 is the strap read and 4 the boot register read, right after the three presence reads.
INSTANTIATE_TEST_SUITE_P(Reads, BootReadFailure,
                         ::testing::Values(BootReadFailCase{"Strap", 3, BOOT_STRAP},
                                           BootReadFailCase{"Control", 4, BOOT_CONTROL}),
                         [](const auto& param) { return std::string(param.param.name); });

// A failed hold write is logged and the download goes on: the write may have
// gone through, and if it did not, the agent never starts and the first
// command's wait tells.
TEST_F(AgentDownloadTest, AFailedHoldWriteIsLoggedAndTheDownloadGoesOn) {
  Open();
  // Index 5 is the hold write, the first request of the download that changes anything on the
  // device.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 5);
  EXPECT_EQ(LoadFlashAgent(), 1);
  EXPECT_EQ(dialog.lines, (Lines{"\r\nОШИБКА: IOCTL FAILURE WRITE f00000c\r\n"}));
  EXPECT_EQ(Requests("RB").size(), 19u);
  EXPECT_EQ(mark1->writes, (Words{AGENT_MARK}));
  // The flag speaks of the release after the marks, which succeeds here, and not of the hold.
  EXPECT_FALSE(AgentReleaseFailed());
}

// The release after the marks: a failed read of the strap or of the boot
// register, or a failed write of it, leaves the processor held (or nobody can
// say it is not). The marks would tell the next run that an agent runs, and
// it would skip the download and wait for an agent that never answers: they
// are cleared again, and the run is told to end with the advice to replug.
struct ReleaseFailCase {
  const char* name;
  std::uint32_t request;  // its index in the download's requests
  const char* line;
  Words controlWrites;    // as the register saw them
};

void PrintTo(const ReleaseFailCase& c, std::ostream* out) { *out << c.name; }

class ReleaseFailure : public AgentDownloadTest, public ::testing::WithParamInterface<ReleaseFailCase> {};

// Unlike a failure before the download, this one comes when both marks are already written, so
// returning 0 is not enough. The order is failed request, first mark cleared, second mark cleared,
// and no second try at the release.
TEST_P(ReleaseFailure, ClearsTheMarksAndAsksForAReplug) {
  const ReleaseFailCase& c = GetParam();
  Open();
  world->driver.Faults().FailRequest(world->driver.RequestCount() + c.request);
  EXPECT_EQ(LoadFlashAgent(), 0);
  EXPECT_EQ(dialog.lines, (Lines{c.line}));
  // Also holds for the ControlWrite row: the failed write does not reach the register, so only the
  // hold write is recorded.
  EXPECT_EQ(control->writes, c.controlWrites) << "bit 30 stays changed";
  EXPECT_EQ(Requests("WB").size(), 19u);
  EXPECT_EQ(mark1->writes, (Words{AGENT_MARK, 0}));
  EXPECT_EQ(mark2->writes, (Words{AGENT_MARK, 0}));
  const Lines requests = Requests();
  // An ASSERT, because the two lines below index past the failed request. For index 46 the total
  // is 49: 47 requests up to the failure and two mark writes.
  ASSERT_EQ(requests.size(), c.request + 3) << "the marks' clearing follows the failure, and nothing else";
  EXPECT_EQ(requests[c.request + 1], "W bff0004c 00000000 @0");
  EXPECT_EQ(requests[c.request + 2], "W bff00050 00000000 @0");
  // Tells this failure apart from the others that also return 0, where the flag stays false.
  EXPECT_TRUE(AgentReleaseFailed());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReleaseFailure,
    ::testing::Values(
        ReleaseFailCase{"StrapRead", 46, "\r\nОШИБКА: IOCTL FAILURE READ f000c00\r\n", {0xC000000F}},
        ReleaseFailCase{"ControlRead", 47, "\r\nОШИБКА: IOCTL FAILURE READ f00000c\r\n", {0xC000000F}},
        ReleaseFailCase{"ControlWrite", 48, "\r\nОШИБКА: IOCTL FAILURE WRITE f00000c\r\n", {0xC000000F}}),
    [](const auto& param) { return std::string(param.param.name); });

// The piece is a zero-based index into the 19 block reads; the address and length are the hex text
// expected in the log.
struct ReadFailCase {
  std::uint32_t piece;
  std::string address;
  std::string length;
};

class ReadBackFailure : public AgentDownloadTest, public ::testing::WithParamInterface<ReadFailCase> {};

// The first line has a space after the address, which the message for a failed word read lacks;
// the comparison is exact, so both forms matter.
TEST_P(ReadBackFailure, IsReportedWithThePieceAndStopsTheVerification) {
  const ReadFailCase& c = GetParam();
  Open();
  // Six word requests and 19 block writes come before the first read.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + 6 + 19 + c.piece);
  EXPECT_EQ(LoadFlashAgent(), 0);
  EXPECT_EQ(dialog.lines, (Lines{
                              "\r\nОШИБКА: IOCTL FAILURE READ " + c.address + " \r\n",
                              "\r\nОШИБКА: чтение, адрес 0x" + c.address + ", длина 0x" + c.length + "\r\n",
                          }));
  EXPECT_EQ(BlockReads(), c.piece + 1);
  EXPECT_TRUE(mark1->writes.empty());
  // Only the hold write: a failed verification ends before the release, just as it ends before the
  // marks.
  EXPECT_EQ(control->writes.size(), 1u);
}

// The first piece, one in the middle and the short last one. Piece 18 starts at 18 * 0x1000 =
// 0x12000 and has 0x910 = 2320 bytes left.
INSTANTIATE_TEST_SUITE_P(Pieces, ReadBackFailure,
                         ::testing::Values(ReadFailCase{0, "bfc00000", "1000"},
                                           ReadFailCase{7, "bfc07000", "1000"},
                                           ReadFailCase{18, "bfc12000", "910"}));

// The reads made follow from the offset: offset / 0x1000 + 1, so 0x1005 lies in the second piece
// and gives 2.
struct DifferenceCase {
  std::uint32_t offset;  // within the agent
  unsigned bit;
  std::string pieceAddress;
  std::string pieceLength;
  std::uint32_t readsMade;
};

class ReadBackDifference : public AgentDownloadTest,
                           public ::testing::WithParamInterface<DifferenceCase> {};

// The flip changes what a read returns, so the writes succeed and only the comparison can notice.
// Each piece is compared before the next is read, which is why the read count stops at the damaged
// piece.
TEST_P(ReadBackDifference, NamesThePieceThenTheFirstByteByItsAgentOffset) {
  const DifferenceCase& c = GetParam();
  Open();
  world->driver.Faults().FlipReadBit(AGENT_LOAD_ADDRESS + c.offset, c.bit);
  EXPECT_EQ(LoadFlashAgent(), 0);
  // The expected bytes are worked out from the carried image, so the rows hold whatever the
  // agent's contents are.
  const unsigned written = AgentImage[c.offset];
  const unsigned read = written ^ (1u << c.bit);
  char byteLine[128];
  std::snprintf(byteLine, sizeof byteLine, "\r\nОШИБКА: запись, адрес 0x%x, записано 0x%x, прочтено 0x%X\r\n",
                c.offset, written, read);
  EXPECT_EQ(dialog.lines, (Lines{
                              "\r\nОШИБКА: чтение, адрес 0x" + c.pieceAddress + ", длина 0x" + c.pieceLength + "\r\n",
                              byteLine,
                          }));
  EXPECT_EQ(BlockReads(), c.readsMade);
  EXPECT_TRUE(mark1->writes.empty());
}

// Covers the agent's first byte, one inside a later piece, the first byte of the last piece and
// the agent's very last byte, 0x12910 - 1 = 0x1290F.
INSTANTIATE_TEST_SUITE_P(Places, ReadBackDifference,
                         ::testing::Values(DifferenceCase{0, 0, "bfc00000", "1000", 1},
                                           DifferenceCase{0x1005, 3, "bfc01000", "1000", 2},
                                           DifferenceCase{0x12000, 1, "bfc12000", "910", 19},
                                           DifferenceCase{0x1290F, 6, "bfc12000", "910", 19}));

// The written byte in lower-case hex, the read one in upper case.
TEST_F(AgentDownloadTest, ByteMessageShowsWrittenLowerAndReadUpper) {
  // A byte with a hex letter is needed for the letter case to show. Flipping bit 7 turns 0x1C into
  // 0x9C, which keeps the letter C on both sides of the message.
  const auto* found = static_cast<const unsigned char*>(std::memchr(AgentImage, 0x1C, AGENT_IMAGE_SIZE));
  ASSERT_NE(found, nullptr) << "the carried agent has a byte 0x1C";
  const auto offset = static_cast<std::uint32_t>(found - AgentImage);
  Open();
  world->driver.Faults().FlipReadBit(AGENT_LOAD_ADDRESS + offset, 7);
  EXPECT_EQ(LoadFlashAgent(), 0);
  // Has to stop the test on a mismatch, since the second line is indexed below.
  ASSERT_EQ(dialog.lines.size(), 2u);
  char expected[128];
  std::snprintf(expected, sizeof expected, "\r\nОШИБКА: запись, адрес 0x%x, записано 0x1c, прочтено 0x9C\r\n",
                offset);
  EXPECT_EQ(dialog.lines[1], expected);
}

}  // namespace
