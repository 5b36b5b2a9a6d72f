// The mailbox protocol: the order of the host's writes, the three polls with
// their pauses, crash and timeout handling, and the bounds that keep a failing
// modem from holding the update.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/agent_protocol.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Words = std::vector<std::uint32_t>;

// These texts are compared whole with dialog.lines, the leading and trailing \r\n included, so a
// changed line break fails the tests just as a changed word does.
const std::string kCrashLine = "\r\nОШИБКА: при обновлении произошла ошибка. Попробуйте снова.\r\n";
const std::string kTimeoutLine = "\r\nОШИБКА: таймаут ожидания ответа устройства\r\n";
const std::string kReadyTimeoutLine = "\r\nОШИБКА: таймаут ожидания ответа модема: модем не готов к записи\r\n";
// The one line for every sector after the agent stopped answering.
std::string SkipLine(const char* address) {
  // The address is pasted in as text, so a caller passes it just as the log prints it: lower-case
  // hex with 0x, as in "0xc60000".
  return std::string("\r\nОШИБКА: модем не отвечает, запись прошивки прекращена: с адреса ") + address +
         " прошивка не записана\r\n";
}
// The part of SkipLine that does not depend on the address, for counting skip lines wherever the
// writing stopped.
const char kSkipped[] = "запись прошивки прекращена";

// The bounds of the waits, as chosen and written down for them (agent_protocol.h,
// flash_access.h), in the polls' own pauses: a test that took the product's
// constant would pass whatever the constant became.
constexpr std::uint32_t kReadyPolls = 100;        // 10 s of 100 ms
// The done word is read at 0 s, 1 s and so on up to 179 s; the pause after the last read brings
// the clock to 180000 ms.
constexpr std::uint32_t kCompletionPolls = 180;   // 3 min of 1 s
constexpr std::uint32_t kStatusPolls = 100;       // 10 s of 100 ms
// The pauses of failed commands add up to this across sectors, while the three bounds above each
// hold for a single wait. At 100 ms per crashed command it takes 2400 commands to get there.
constexpr std::uint64_t kFailedPausesMs = 240000; // 4 min over the update

// Scripts an agent that does everything right at once: ready, no crash, done, status completed,
// SPI controller idle. A test replaces the reads of just the registers it is about, then calls
// Open(), so the requests it compares start after the set-up. The scripts are shared with the
// simulated registers, which is why a test can still change them, or look at their read counts and
// writes, later on.
class AgentProtocolTest : public EngineTest {
 protected:
  // The staging RAM is mapped as real memory and not as a script, so a test can compare the bytes
  // that arrived in it.
  AgentProtocolTest() : staging(world->space.MapRam(STAGING_RAM, 0x80000, "staging-ram")) {
    ready = Script(AGENT_READY, {AGENT_READY_VALUE}, "agent-ready");
    crash = Script(CRASH_CODE, {0}, "crash-code");
    done = Script(MB_DONE, {1}, "mb-done");
    status = Script(MB_STATUS, {STATUS_COMPLETED}, "mb-status");
    // The order of this list fixes the indices used below: words[0] is MB_GO, words[3] MB_SOURCE,
    // words[4] MB_LENGTH and words[5] MB_TARGET. A new address belongs at the end, or those tests
    // look at the wrong word.
    for (std::uint32_t address : {MB_GO, MB_COMMAND, MB_SLOT_10, MB_SOURCE, MB_LENGTH, MB_TARGET,
                                  MB_WAIT_TAG, MB_COMMAND_TAG})
      words.push_back(Plain(address, 0, "mailbox-" + Hex32(address)));
    // A status of 0 ends the erase wait at its first read; with 1 repeated the wait runs into its
    // bound.
    spiStatus = Script(SPI_STATUS, {0}, "spi-status");
    spiCommand = Script(SPI_COMMAND, {0}, "spi-command");
    // Sets sector size, flash base and flash size directly, so no header has to be read. With
    // these, flash offset 0xC50000 becomes target 0xBCC50000.
    FlashGeometrySetForTests({0x10000, 0xBC000000, 0x1000000});
  }

  std::vector<unsigned char> Data(std::size_t length) const {
    std::vector<unsigned char> data(length);
    // The pattern repeats after 256 bytes, and 4000 is no multiple of 256. A second staging piece
    // taken from the start of the data would therefore differ: byte 4000 is 0x61, byte 0 is 0x01.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    return data;
  }

  sim::RamRegion& staging;
  std::shared_ptr<ScriptedRegister> ready, crash, done, status, spiStatus, spiCommand;
  std::vector<std::shared_ptr<ScriptedRegister>> words;
};

// Writes that open a command, before the ready poll. The last two clear the status and the done
// word, so values left by the previous command cannot end the next wait.
const Lines kClearing = {
    "W bff00080 00000000 @0",
    "W bff00010 00000000 @0",
    "W bff00014 00000000 @0",
    "W bff00008 00000000 @0",
};

// head is taken by value, so kClearing can be passed again and again without growing.
Lines Join(Lines head, const Lines& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(AgentProtocolTest, IdleClearsFourWordsThenFindsTheAgentReadyAtOnce) {
  Open();
  EXPECT_TRUE(WaitAgentIdle());
  // The comparison is with the complete list: an agent that is ready at the first read costs
  // neither a pause nor a crash read.
  EXPECT_EQ(Requests(), Join(kClearing, {"R af00a00c 09249249 @0"}));
  EXPECT_EQ(world->clock.Sleeps(), 0u);
}

TEST_F(AgentProtocolTest, IdlePollsEvery100msWithTheCrashTestInEachPass) {
  // The first 0 is used up by the read before the loop, the second by the first pass, and the
  // ready value by the second pass.
  ready->reads = {0, 0, AGENT_READY_VALUE};
  Open();
  EXPECT_TRUE(WaitAgentIdle());
  // A pass reads the ready word, pauses 100 ms, reads the crash word twice and then judges what it
  // read. The ready value seen at 100 ms is thus accepted at 200 ms, after one more crash test.
  EXPECT_EQ(Requests(), Join(kClearing, {
                                            "R af00a00c 00000000 @0",
                                            "R af00a00c 00000000 @0",
                                            "R af00a104 00000000 @100",
                                            "R af00a104 00000000 @100",
                                            "R af00a00c 09249249 @100",
                                            "R af00a104 00000000 @200",
                                            "R af00a104 00000000 @200",
                                        }));
}

// crashReads holds the two reads of one pass. firstLine is the log line expected for them; it
// prints the first of the two without leading zeros, so a read of 0 gives "0x0".
struct CrashCase {
  Words crashReads;
  std::string firstLine;
};

class CrashInIdle : public AgentProtocolTest, public ::testing::WithParamInterface<CrashCase> {};

// The second read decides, the first is shown; a crash wins over the ready
// value seen in the same pass.
TEST_P(CrashInIdle, EndsAndBeginsChipAccessAndReports) {
  // The 0 gets the wait into its loop; the first pass then reads the ready value and the crash
  // together, which is the contest this test is about.
  ready->reads = {0, AGENT_READY_VALUE};
  crash->reads = GetParam().crashReads;
  Open();
  EXPECT_FALSE(WaitAgentIdle());
  EXPECT_EQ(Requests(), Join(kClearing, {
                                            "R af00a00c 00000000 @0",
                                            "R af00a00c 09249249 @0",
                                            "R af00a104 " + Hex32(GetParam().crashReads[0]) + " @100",
                                            "R af00a104 1f0dead0 @100",
                                            "END @100",
                                            "BEGIN @100",
                                        }));
  // The register line comes before the general crash message, and the order is part of the
  // comparison.
  EXPECT_EQ(dialog.lines, (Lines{GetParam().firstLine, kCrashLine}));
  EXPECT_FALSE(AgentUnresponsive()) << "a crash is no bound";
}

// The second read is CRASH_VALUE in all three cases. The first varies between zero, the crash
// value and an unrelated number to show that it has no say in the decision.
INSTANTIATE_TEST_SUITE_P(Codes, CrashInIdle,
                         ::testing::Values(CrashCase{{0, CRASH_VALUE}, "AF00A104: 0x0\r\n"},
                                           CrashCase{{CRASH_VALUE, CRASH_VALUE}, "AF00A104: 0x1f0dead0\r\n"},
                                           CrashCase{{0x1234, CRASH_VALUE}, "AF00A104: 0x1234\r\n"}));

TEST_F(AgentProtocolTest, ACrashValueOnlyInTheFirstReadIsNoCrash) {
  ready->reads = {0, AGENT_READY_VALUE};
  // The reverse of the CrashInIdle pairs: the crash value comes first and 0 second, so the pass
  // goes on to accept the ready value and logs nothing.
  crash->reads = {CRASH_VALUE, 0};
  Open();
  EXPECT_TRUE(WaitAgentIdle());
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(AgentProtocolTest, IdleGivesUpAfterItsBoundAndTheAgentCountsAsNotAnswering) {
  // A non-zero value that is not AGENT_READY_VALUE, so a poll that took any non-zero value as
  // ready would return true here.
  ready->reads = {0x0BADF00D};
  Open();
  EXPECT_FALSE(WaitAgentIdle());
  // One read before the loop plus one in each of the 100 passes gives 101 reads, but only 100
  // pauses and so 10000 ms.
  EXPECT_EQ(ready->readCount, 1 + kReadyPolls);
  EXPECT_EQ(Now(), 100u * kReadyPolls);
  EXPECT_EQ(dialog.lines, (Lines{kReadyTimeoutLine}));
  EXPECT_TRUE(AgentUnresponsive());
}

TEST_F(AgentProtocolTest, DoneAtTheFirstReadGoesStraightToTheStatus) {
  Open();
  EXPECT_TRUE(WaitAgentDone());
  // The done word is cleared before the status is read. Neither poll pauses here, so no crash read
  // appears in the list.
  EXPECT_EQ(Requests(), (Lines{
                            "W bff00044 beced05e @0",
                            "R bff00008 00000001 @0",
                            "W bff00008 00000000 @0",
                            "R bff00014 00000002 @0",
                        }));
}

TEST_F(AgentProtocolTest, CompletionPollsOnceASecondWithTheCrashTest) {
  // All bits set ends the poll as 1 does in the test before: done is any value but zero here, not
  // an exact match.
  done->reads = {0, 0, 0xFFFFFFFF};
  Open();
  EXPECT_TRUE(WaitAgentDone());
  // Unlike the ready poll, this one returns as soon as it reads a done value, without another
  // pause or crash test. Two passes that found 0 therefore cost exactly 2000 ms.
  EXPECT_EQ(Requests(), (Lines{
                            "W bff00044 beced05e @0",
                            "R bff00008 00000000 @0",
                            "R af00a104 00000000 @1000",
                            "R af00a104 00000000 @1000",
                            "R bff00008 00000000 @1000",
                            "R af00a104 00000000 @2000",
                            "R af00a104 00000000 @2000",
                            "R bff00008 ffffffff @2000",
                            "W bff00008 00000000 @2000",
                            "R bff00014 00000002 @2000",
                        }));
}

class StatusNotYet : public AgentProtocolTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(StatusNotYet, KeepsThePollGoingEvery100ms) {
  status->reads = {GetParam(), GetParam(), STATUS_COMPLETED};
  Open();
  EXPECT_TRUE(WaitAgentDone());
  EXPECT_EQ(status->readCount, 3u);
  // Two passes without the completed status, with two crash reads in each; the third status read
  // succeeds and needs no crash test after it.
  EXPECT_EQ(crash->readCount, 4u);
  EXPECT_EQ(Now(), 200u);
}

// The completed status is 2. Its neighbours 1 and 3 and a large value show that the comparison is
// for equality, not for "at least".
INSTANTIATE_TEST_SUITE_P(Values, StatusNotYet, ::testing::Values(0u, 1u, 3u, 0xDEADBEAFu),
                         ::testing::PrintToStringParamName());

TEST_F(AgentProtocolTest, CompletionTimesOutAfterThreeMinutesWithoutTouchingChipAccess) {
  done->reads = {0};
  Open();
  EXPECT_FALSE(WaitAgentDone());
  // The log of requests is taken once here so that its last entry can be checked: the done word is
  // cleared on a timeout too.
  const auto lines = Requests();
  EXPECT_EQ(done->readCount, kCompletionPolls);
  EXPECT_EQ(lines.back(), "W bff00008 00000000 @180000");
  // Without a done word the status has no meaning, so the wait ends before reading it.
  EXPECT_EQ(status->readCount, 0u);
  EXPECT_EQ(world->driver.Ends(), 0);
  EXPECT_EQ(dialog.lines, (Lines{kTimeoutLine}));
  EXPECT_TRUE(AgentUnresponsive());
}

TEST_F(AgentProtocolTest, ACrashInTheCompletionPollLeavesTheDoneWordAlone) {
  done->reads = {0};
  // The first pass takes 0 and 0 and goes on. The second takes 7, which is logged, and
  // CRASH_VALUE, which decides; the wait ends at 2000 ms.
  crash->reads = {0, 0, 7, CRASH_VALUE};
  Open();
  EXPECT_FALSE(WaitAgentDone());
  EXPECT_EQ(Requests(), (Lines{
                            "W bff00044 beced05e @0",
                            "R bff00008 00000000 @0",
                            "R af00a104 00000000 @1000",
                            "R af00a104 00000000 @1000",
                            "R bff00008 00000000 @1000",
                            "R af00a104 00000007 @2000",
                            "R af00a104 1f0dead0 @2000",
                            "END @2000",
                            "BEGIN @2000",
                        }));
  EXPECT_EQ(dialog.lines, (Lines{"AF00A104: 0x7\r\n", kCrashLine}));
}

TEST_F(AgentProtocolTest, ACrashInTheStatusPollIsReported) {
  status->reads = {1};
  // The done word reads 1 at once, so the completion poll reads no crash word and this pair goes
  // to the first pass of the status poll.
  crash->reads = {0, CRASH_VALUE};
  Open();
  EXPECT_FALSE(WaitAgentDone());
  // BEGIN is the last request: after the crash report the status is not read again.
  EXPECT_EQ(Requests().back(), "BEGIN @100");
  EXPECT_EQ(dialog.lines, (Lines{"AF00A104: 0x0\r\n", kCrashLine}));
}

TEST_F(AgentProtocolTest, StatusGivesUpAfterItsBoundShowingTheLastStatus) {
  status->reads = {1};
  Open();
  EXPECT_FALSE(WaitAgentDone());
  EXPECT_EQ(status->readCount, 1 + kStatusPolls);
  EXPECT_EQ(Now(), 100u * kStatusPolls);
  EXPECT_EQ(dialog.lines,
            (Lines{"\r\nОШИБКА: таймаут ожидания ответа модема: запись сектора не подтверждена, состояние 0x1\r\n"}));
  EXPECT_TRUE(AgentUnresponsive());
}

TEST_F(AgentProtocolTest, ProgramSectorErasesStagesPostsAndWaits) {
  // One byte more than a 4000-byte staging piece, to get a second piece of the smallest length.
  const auto data = Data(4001);
  Open();
  EXPECT_TRUE(ProgramSector(data.data(), 0xC50000, 4001, true));
  // The agent must be ready before the erase, and the erase must be over before data is staged.
  // The go word bff00000 follows the parameters, since the agent may act as soon as it sees it. In
  // d8c50000 the top byte is the SPI command and the rest the address; fa1 is the length, 4001.
  EXPECT_EQ(Requests(), Join(kClearing, {
                                            "R af00a00c 09249249 @0",
                                            "W af003040 06000000 @0",
                                            "W af003040 d8c50000 @0",
                                            "W af003040 05000000 @100",
                                            "R af003048 00000000 @200",
                                            "WB bf000000 4000 @200",
                                            "WB bf000fa0 1 @200",
                                            "W bff00080 d0d0bece @200",
                                            "W bff00034 bf000000 @200",
                                            "W bff0003c bcc50000 @200",
                                            "W bff00038 00000fa1 @200",
                                            "W bff00004 00000002 @200",
                                            "W bff00000 00000001 @200",
                                            "W bff00044 beced05e @200",
                                            "R bff00008 00000001 @200",
                                            "W bff00008 00000000 @200",
                                            "R bff00014 00000002 @200",
                                        }));
  EXPECT_EQ(0, std::memcmp(staging.Bytes().data(), data.data(), data.size()));
}

// A parameter whose write failed still holds the previous command's value
// (with the previous target the agent would program over the sector before):
// no go word follows, and the next sector starts afresh.
struct ParameterWrite {
  std::uint32_t address;
  std::uint32_t value;  // in a command of 16 bytes for flash offset 0xC40000
};

// gtest finds this by argument-dependent lookup and prints the address in a failure message
// instead of the raw bytes of the struct.
void PrintTo(const ParameterWrite& p, std::ostream* out) { *out << Hex32(p.address); }

class FailedParameterWrite : public AgentProtocolTest, public ::testing::WithParamInterface<ParameterWrite> {};

TEST_P(FailedParameterWrite, LeavesTheGoWordUnwrittenAndSkipsTheSector) {
  const ParameterWrite& p = GetParam();
  const auto data = Data(16);
  Open();
  // A run without faults yields the list in which the parameter's position is looked up, so no
  // request number has to be written down here.
  ASSERT_TRUE(ProgramSector(data.data(), 0xC40000, 16, true));
  // The same command again, with this parameter's write failing.
  const Lines clean = Requests();
  // The value belongs to the search text because an address alone can match too early: the command
  // tag's word is also written with 0 in the clearing at the start.
  const std::string write = "W " + Hex32(p.address) + " " + Hex32(p.value) + " ";
  std::size_t at = 0;
  while (at < clean.size() && clean[at].rfind(write, 0) != 0) ++at;
  // Without a match the fault below would be set for a request that the command does not make, and
  // the test would judge an undisturbed run.
  ASSERT_LT(at, clean.size());
  Mark();
  // The second command repeats the requests of the first, so the one at index "at" after the mark
  // is the same parameter write. The fault is tied to that one request and is used up when the
  // next sector comes.
  world->driver.Faults().FailRequest(world->driver.RequestCount() + at, 1117);
  EXPECT_FALSE(ProgramSector(data.data(), 0xC40000, 16, true));
  const Lines sent = Requests();
  EXPECT_EQ(sent.size(), at + 1) << "nothing after the failed write";
  // Eleven characters are "W ", eight hex digits and a space.
  EXPECT_EQ(sent.back().substr(0, 11), "W " + Hex32(p.address) + " ");
  EXPECT_NE(sent.back().find(" !1117 "), std::string::npos);
  EXPECT_EQ(words[0]->writes, (Words{1})) << "MB_GO, of the first command only";
  EXPECT_EQ(dialog.lines,
            (Lines{"\r\nОШИБКА: IOCTL FAILURE WRITE " + Hex32(p.address) + "\r\n",
                   "\r\nОШИБКА: не удалось передать модему команду записи сектора по адресу 0xc40000; сектор не записан\r\n"}));
  EXPECT_FALSE(AgentUnresponsive()) << "a failed write is no bound";
  // Another sector succeeds without a new session: the failed write has left nothing behind that
  // stops later commands.
  EXPECT_TRUE(ProgramSector(data.data(), 0xC50000, 16, true));
  EXPECT_EQ(words[0]->writes, (Words{1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Words, FailedParameterWrite,
                         ::testing::Values(ParameterWrite{MB_COMMAND_TAG, COMMAND_TAG},
                                           ParameterWrite{MB_SOURCE, STAGING_RAM},
                                           ParameterWrite{MB_TARGET, 0xBCC40000},
                                           ParameterWrite{MB_LENGTH, 16},
                                           ParameterWrite{MB_COMMAND, COMMAND_PROGRAM}),
                         [](const auto& param) { return "At" + Hex32(param.param.address); });

TEST_F(AgentProtocolTest, AddressesAreMaskedWithTheFlashSize) {
  // A 2 MiB flash at 0xBCE00000. The mask 0x1FFFFF turns 0xC50000 into 0x50000, and adding the
  // base gives target 0xBCE50000.
  FlashGeometrySetForTests({0x10000, 0xBCE00000, 0x200000});
  const auto data = Data(16);
  Open();
  EXPECT_TRUE(ProgramSector(data.data(), 0xC50000, 16, true));
  // writes[0] is the command sent ahead of the erase. The erase address is the low 24 bits of the
  // target, 0xE50000, and not the masked offset 0x50000.
  EXPECT_EQ(spiCommand->writes[1], 0xD8E50000u);
  EXPECT_EQ(words[5]->writes, (Words{0xBCE50000})) << "MB_TARGET";
}

TEST_F(AgentProtocolTest, WithoutEraseNothingGoesToTheSpiController) {
  const auto data = Data(16);
  Open();
  EXPECT_TRUE(ProgramSector(data.data(), 0xC50000, 16, false));
  EXPECT_TRUE(spiCommand->writes.empty());
  EXPECT_EQ(Requests("WB").size(), 1u);
}

TEST_F(AgentProtocolTest, ALengthOfZeroStagesNothingAndStillPosts) {
  Open();
  // A null pointer will do because no byte is staged at length 0.
  EXPECT_TRUE(ProgramSector(nullptr, 0xC50000, 0, false));
  EXPECT_TRUE(Requests("WB").empty());
  EXPECT_EQ(words[4]->writes, (Words{0})) << "MB_LENGTH";
  EXPECT_EQ(words[0]->writes, (Words{1})) << "MB_GO";
}

TEST_F(AgentProtocolTest, AFullSectorIsStagedIn4000BytePiecesFromTheStartOfStagingRam) {
  const auto data = Data(0x10000);
  Open();
  EXPECT_TRUE(ProgramFullSector(data.data(), 0xD70000));
  const auto pieces = Requests("WB");
  // 65536 bytes are 16 pieces of 4000 and a rest of 1536. Piece 15 starts at 60000 (0xea60), the
  // rest at 64000 (0xfa00).
  ASSERT_EQ(pieces.size(), 17u);
  EXPECT_EQ(pieces.front(), "WB bf000000 4000 @200");
  EXPECT_EQ(pieces[15], "WB bf00ea60 4000 @200");
  EXPECT_EQ(pieces.back(), "WB bf00fa00 1536 @200");
  EXPECT_EQ(words[4]->writes, (Words{0x10000})) << "MB_LENGTH";
  EXPECT_EQ(words[3]->writes, (Words{0xBF000000})) << "MB_SOURCE: the staging RAM";
}

// Each way a wait can reach its bound; afterwards no request reaches the
// modem for any later sector.
enum class Bound { Ready, Erase, Completion, Status };

class AfterABound : public AgentProtocolTest, public ::testing::WithParamInterface<Bound> {};

TEST_P(AfterABound, LaterSectorsFailAtOnceUnderOneLine) {
  // One script is set to a value that never satisfies its poll; the others keep answering, so the
  // wait under test is the one that runs out.
  switch (GetParam()) {
    case Bound::Ready: ready->reads = {0}; break;
    case Bound::Erase: spiStatus->reads = {1}; break;
    case Bound::Completion: done->reads = {0}; break;
    case Bound::Status: status->reads = {0}; break;
  }
  const auto data = Data(0x10000);
  Open();
  EXPECT_FALSE(ProgramFullSector(data.data(), 0xC50000));
  ASSERT_TRUE(AgentUnresponsive());
  if (GetParam() == Bound::Erase) {
    EXPECT_TRUE(Requests("WB").empty()) << "an unerased sector is not programmed";
  }
  // The failed sector has logged its own lines. Remembering their number lets the last check look
  // at what the two later sectors add.
  const std::size_t lines = dialog.lines.size();
  Mark();
  const std::uint64_t before = Now();
  EXPECT_FALSE(ProgramFullSector(data.data(), 0xC60000));
  EXPECT_FALSE(ProgramFullSector(data.data(), 0xC70000));
  EXPECT_TRUE(Requests().empty());
  // The clock has not moved either: a skipped sector costs no pause, which is what keeps a long
  // image from adding up its timeouts.
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(Lines(dialog.lines.begin() + static_cast<long>(lines), dialog.lines.end()),
            (Lines{SkipLine("0xc60000")})) << "one line for all the sectors not sent";
}

std::string BoundName(const ::testing::TestParamInfo<Bound>& info) {
  // Must stay in the order of Bound, whose value is the index.
  static const char* const names[] = {"Ready", "Erase", "Completion", "Status"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Bounds, AfterABound,
                         ::testing::Values(Bound::Ready, Bound::Erase, Bound::Completion, Bound::Status),
                         BoundName);

TEST_F(AgentProtocolTest, ANewSessionStartsWithAnAnsweringAgent) {
  ready->reads = {0};
  Open();
  EXPECT_FALSE(ProgramSector(nullptr, 0xC50000, 0, false));
  // A recovered agent alone would not help: after a bound, sectors are refused without a request.
  // StartAgentSession lifts that, without a new Open().
  ready->reads = {AGENT_READY_VALUE};
  StartAgentSession();
  EXPECT_TRUE(ProgramSector(nullptr, 0xC50000, 0, false));
}

// A crashed agent stays crashed: every later sector sees the crash again in
// its own ready poll, ends and begins chip access, and reports it.
TEST_F(AgentProtocolTest, EveryLaterSectorSeesAPersistingCrashAgain) {
  ready->reads = {0};
  crash->reads = {CRASH_VALUE};
  Open();
  for (std::uint32_t sector = 0; sector < 3; ++sector)
    EXPECT_FALSE(ProgramSector(nullptr, 0xC50000 + 0x10000 * sector, 0, true));
  EXPECT_EQ(world->driver.Ends(), 3);
  EXPECT_EQ(LogCount("AF00A104: 0x1f0dead0"), 3);
  EXPECT_EQ(LogCount("при обновлении произошла ошибка"), 3);
  EXPECT_TRUE(spiCommand->writes.empty()) << "nothing erased after a crash in the ready poll";
  EXPECT_EQ(Now(), 300u);
}

// The crash path costs 100 ms a sector; with tiny sectors the failed commands
// together reach their limit, and the sectors after that fail at once.
TEST_F(AgentProtocolTest, FailedCommandsTogetherEndAtTheirPauseLimit) {
  ready->reads = {0};
  crash->reads = {CRASH_VALUE};
  Open();
  const std::uint32_t crashing = static_cast<std::uint32_t>(kFailedPausesMs / 100);
  // Five sectors more than the limit allows. They must add no END and no time, and together leave
  // a single skip line.
  for (std::uint32_t sector = 0; sector < crashing + 5; ++sector)
    EXPECT_FALSE(ProgramSector(nullptr, 0xC50000 + 8 * sector, 0, true));
  EXPECT_EQ(world->driver.Ends(), static_cast<int>(crashing));
  EXPECT_EQ(LogCount(kSkipped), 1);
  // 2400 times 8 is 19200, or 0x4b00, added to 0xc50000.
  EXPECT_EQ(LogCount(SkipLine("0xc54b00")), 1) << "the first sector not sent: 2400 sectors of 8 bytes on";
  EXPECT_EQ(Now(), kFailedPausesMs);
}

// The worst a crashing agent can do: report its crash just before the
// completion bound in every command. The waiting still ends well within ten
// minutes for a whole image of 64 KiB sectors.
TEST_F(AgentProtocolTest, LateCrashesInEveryCommandKeepTheWaitUnderTenMinutes) {
  done->reads = {0};
  std::uint32_t passes = 0;
  // The fixture has already mapped a script at this address, so it has to go before the counting
  // register can take its place.
  world->space.Unmap(CRASH_CODE);
  // A pass reads the crash word twice, so read 358 is the second, deciding read of pass 179, one
  // pass before the bound of 180. The agent is ready at once and the ready poll takes no reads of
  // its own, so the count stays in step from command to command.
  world->space.MapRegister(CRASH_CODE,
                           {[&passes] { return ++passes % (2 * (kCompletionPolls - 1)) == 0 ? CRASH_VALUE : 0u; },
                            nullptr},
                           "late-crash");
  const auto data = Data(0x10000);
  Open();
  for (std::uint32_t sector = 0; sector < 31; ++sector)
    EXPECT_FALSE(ProgramFullSector(data.data(), 0xC50000 + 0x10000 * sector));
  // Two such commands wait about 358 s together, which is past the 240 s for failed commands and
  // still far below 600 s.
  EXPECT_LT(Now(), 10u * 60 * 1000);
  EXPECT_GE(world->driver.Ends(), 2);
  // The skip line is due if some of the 31 sectors were not sent; had all of them been sent and
  // crashed, there would be none.
  EXPECT_EQ(LogCount(kSkipped), world->driver.Ends() < 31 ? 1 : 0);
}

}  // namespace
