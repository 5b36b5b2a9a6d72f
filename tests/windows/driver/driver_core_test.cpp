// The driver's model host without the kernel: scenarios it plays and refuses,
// its clock following real time, the pauses and request groups it counts, the
// events it records, the status values it completes requests with, and the
// flash layout the end-to-end tests expect.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_core.h"
#include "driver_front.h"
#include "driver_protocol.h"
#include "modem/device_map.h"
#include "tool/flash_layout.h"

// Declared by hand because windows.h does not bring it in. It is the system's own translation from
// status to error code, against which the driver's table is checked.
extern "C" ULONG WINAPI RtlNtStatusToDosError(LONG status);

namespace {

namespace dev = sim::device;

// The core takes its clock as a plain function pointer, which cannot carry state, so the fake time
// has to be a global. Tests move it by hand.
std::uint64_t g_nowUs = 0;
std::uint64_t FakeNow() { return g_nowUs; }

class DriverCoreTest : public ::testing::Test {
 protected:
  // Starts well above zero because the core reads a leave time of 0 as no previous request. The
  // value also exceeds 32 bits, so a truncated time would show up in the events.
  DriverCoreTest() { g_nowUs = 13'000'000'000'000'000ull; }

  // Returns void because the fatal assertions need it; a failure ends this helper, not the calling
  // test.
  void Start(const std::string& scenario = "success") {
    driver::Settings settings;
    settings.scenario = scenario;
    std::string reason;
    ASSERT_TRUE(core.Start(settings, reason)) << reason;
    std::uint32_t error = 0;
    handle = core.Open(error);
    ASSERT_NE(handle, 0u);
  }

  std::uint32_t Read(std::uint32_t address, std::uint32_t& value) {
    // Filled with a pattern first, so that a read which leaves the output untouched is not
    // mistaken for one that returned zero.
    value = 0xDEADBEAF;
    return core.Control(handle, sim::IOCTL_READ_CODE, &address, 4, &value, 4);
  }
  std::uint32_t Write(std::uint32_t address, std::uint32_t value) {
    // The driver expects the value before the address, the reverse of this function's parameters.
    std::uint32_t in[2] = {value, address};
    return core.Control(handle, sim::IOCTL_WRITE_CODE, in, 8, nullptr, 0);
  }
  // Passes four zero bytes instead of no input; the request is still grouped under length 0, as
  // "begin.0".
  std::uint32_t Access(std::uint32_t code) {
    std::uint32_t zero = 0;
    return core.Control(handle, code, &zero, 4, nullptr, 0);
  }
  // Nothing else moves the time within a test, so requests take 0 us and each gap equals the waits
  // between its two requests exactly.
  void Wait(std::uint64_t us) { g_nowUs += us; }

  driver::DriverCore core{FakeNow};
  std::uintptr_t handle = 0;
};

struct StartCase {
  const char* scenario;
  bool plays;
  const char* summaryLine;  // expected in the summary when it plays
};

class DriverCoreStartTest : public ::testing::TestWithParam<StartCase> {};

// Covers both outcomes of Start. A playable scenario must show its scaled timings in the summary,
// 400 ms of erase becoming 100 at the default 25 per cent. A refused one must be named in the
// reason, which holds for either kind of refusal.
TEST_P(DriverCoreStartTest, PlaysWhatADriverCanWithQuarterTimings) {
  const StartCase& c = GetParam();
  driver::DriverCore core(FakeNow);
  driver::Settings settings;
  settings.scenario = c.scenario;
  std::string reason;
  EXPECT_EQ(core.Start(settings, reason), c.plays) << reason;
  if (c.plays) {
    EXPECT_NE(core.Summary().find(c.summaryLine), std::string::npos) << core.Summary();
  } else {
    EXPECT_NE(reason.find(c.scenario), std::string::npos) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, DriverCoreStartTest,
    ::testing::Values(StartCase{"success", true, "erase_busy_ms=100\nprogram_ms_per_64k=175\nagent_start_ms=75\n"},
                      StartCase{"large-sectors", true, "erase_busy_ms=250\n"},
                      StartCase{"flash-bitflip", true, "scenario=flash-bitflip\n"},
                      StartCase{"crash", true, "scenario=crash\n"},
                      StartCase{"no-modem", false, ""}, StartCase{"modem-busy", false, ""},
                      StartCase{"old-driver", false, ""}, StartCase{"no-such-scenario", false, ""}));

TEST_F(DriverCoreTest, ModemTimingsFollowTheRealClock) {
  Start();
  ASSERT_EQ(Access(sim::IOCTL_BEGIN_ACCESS_CODE), 0u);
  // The chip prepared as the program prepares it, the flash unprotected, one
  // sector erased: busy for a quarter of the scenario's 400 ms.
  EXPECT_EQ(Write(dev::CHIP_CONTROL_820, 0x00000123), 0u);
  EXPECT_EQ(Write(dev::FLASH_WINDOW_CONTROL, 0x61), 0u);
  EXPECT_EQ(Write(dev::CHIP_CONTROL_030, 0x00007123), 0u);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x06000000), 0u);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x01000000), 0u);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x06000000), 0u);
  // The top byte is the erase command and the rest the sector's address, 0xC50000. The modem is
  // busy from this write on, and the fake clock stands still until the first wait.
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0xD8C50000), 0u);
  std::uint32_t status = 0;
  const struct {
    std::uint64_t waitUs;
    std::uint32_t busy;
  } polls[] = {{0, 1}, {60'000, 1}, {45'000, 0}};
  // The waits add up: the polls come 0, 60 and 105 ms after the erase, on both sides of the 100 ms
  // it takes. Each poll writes the status command before reading, and the lowest bit of the answer
  // says busy.
  for (const auto& poll : polls) {
    Wait(poll.waitUs);
    EXPECT_EQ(Write(dev::SPI_COMMAND, 0x05000000), 0u);
    EXPECT_EQ(Read(dev::SPI_STATUS, status), 0u);
    EXPECT_EQ(status & 1, poll.busy) << "after " << poll.waitUs << " us more";
  }
}

// Each wait is a little longer than its pause, as real sleeps are, so the test shows that the
// neighbouring requests choose the bucket and that the measured time keeps the overshoot.
TEST_F(DriverCoreTest, CountsThePrescribedPausesWhereTheProgramMakesThem) {
  Start();
  std::uint32_t value = 0;
  ASSERT_EQ(Access(sim::IOCTL_BEGIN_ACCESS_CODE), 0u);
  // The chip's preparation, one erase with one poll, an unexplained wait, and
  // one pass of a completion poll, with the gaps the program would leave.
  EXPECT_EQ(Write(dev::CHIP_CONTROL_030, 0x7123), 0u);
  Wait(2'300);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x06000000), 0u);
  Wait(2'100);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x01000000), 0u);
  Wait(2'200);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x06000000), 0u);
  // Write enable followed by an erase has no prescribed pause, so these 150 us count as a short
  // gap.
  Wait(150);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0xD8C50000), 0u);
  Wait(100'500);
  EXPECT_EQ(Write(dev::SPI_COMMAND, 0x05000000), 0u);
  Wait(100'300);
  EXPECT_EQ(Read(dev::SPI_STATUS, value), 0u);
  // No rule covers a staging read after a status read, and 5,000 us is over the 1,000 us limit, so
  // this becomes the one long gap.
  Wait(5'000);
  EXPECT_EQ(Read(dev::STAGING_RAM, value), 0u);
  EXPECT_EQ(Read(dev::MAILBOX + dev::MB_DONE, value), 0u);
  Wait(1'000'800);
  EXPECT_EQ(Read(dev::CRASH_CODE, value), 0u);
  EXPECT_EQ(Read(dev::CRASH_CODE, value), 0u);

  const auto& pauses = core.Pauses();
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses.at(2).count, 3u);
  // The three waits of 2,300, 2,100 and 2,200 us: after the chip control write, the first write
  // enable and the status write.
  EXPECT_EQ(pauses.at(2).measuredUs, 6'600u);
  EXPECT_EQ(pauses.at(100).count, 2u);
  EXPECT_EQ(pauses.at(100).measuredUs, 200'800u);
  EXPECT_EQ(pauses.at(1000).count, 1u);
  EXPECT_EQ(core.LongGaps().count, 1u);
  EXPECT_EQ(core.LongGaps().measuredUs, 5'000u);
  // The 150 us before the erase, and three gaps of 0 us: before the chip control write, before the
  // MB_DONE read and between the two crash reads. The begin request has no gap, being the first
  // after the open.
  EXPECT_EQ(core.ShortGaps().count, 4u);
  EXPECT_EQ(core.Groups().at("write.4").count, 6u);
  EXPECT_EQ(core.Groups().at("read.4").count, 5u);
  EXPECT_EQ(core.Groups().at("begin.0").count, 1u);
  const std::string summary = core.Summary();
  EXPECT_NE(summary.find("pause.100=2 200800\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("prescribed_pause_ms=1206\n"), std::string::npos) << summary;
}

TEST_F(DriverCoreTest, DoesNotCountTheTimeBetweenOpensAsAPause) {
  Start();
  std::uint32_t value = 0;
  ASSERT_EQ(Access(sim::IOCTL_BEGIN_ACCESS_CODE), 0u);
  // Closing forgets when the last request left, and opening again does the same, so the read five
  // seconds later has no gap to be counted.
  core.Close(handle);
  Wait(5'000'000);
  std::uint32_t error = 0;
  handle = core.Open(error);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(Read(dev::STAGING_RAM, value), 0u);
  EXPECT_TRUE(core.Pauses().empty());
}

TEST_F(DriverCoreTest, RecordsOpensClosesAndChipAccessWithTheirTimes) {
  Start();
  const std::uint64_t opened = g_nowUs;
  Wait(10);
  ASSERT_EQ(Access(sim::IOCTL_BEGIN_ACCESS_CODE), 0u);
  Wait(10);
  ASSERT_EQ(Access(sim::IOCTL_END_ACCESS_CODE), 0u);
  EXPECT_EQ(Access(sim::IOCTL_END_ACCESS_CODE), 0u);  // the front allows it; it is an event all the same
  Wait(10);
  core.Close(handle);
  const std::string t = std::to_string(opened);
  // The second end stands at the same time as the first because no wait lies between them; events
  // keep the order of the calls, not just their times.
  EXPECT_EQ(core.Events(), t + " open\n" + std::to_string(opened + 10) + " begin\n" +
                               std::to_string(opened + 20) + " end\n" + std::to_string(opened + 20) +
                               " end\n" + std::to_string(opened + 30) + " close\n");
}

// Each failure has its own cause: a read before chip access begins gives 21, an unknown control
// code 1, an output length that does not fit the read 87, an address the front cannot serve 31,
// and a wrong handle 6. The successful begin stays out of the failure count, hence 5.
TEST_F(DriverCoreTest, AnswersWithTheFrontsErrorCodes) {
  Start();
  std::uint32_t value = 0;
  EXPECT_EQ(Read(dev::STAGING_RAM, value), 21u);
  ASSERT_EQ(Access(sim::IOCTL_BEGIN_ACCESS_CODE), 0u);
  EXPECT_EQ(core.Control(handle, 0x222164, &value, 4, nullptr, 0), 1u);
  EXPECT_EQ(core.Control(handle, sim::IOCTL_READ_CODE, &value, 4, &value, 8), 87u);
  EXPECT_EQ(Read(0x100, value), 31u);
  EXPECT_EQ(core.Control(handle + 1, sim::IOCTL_READ_CODE, &value, 4, &value, 4), 6u);
  EXPECT_NE(core.Summary().find("failed=5\n"), std::string::npos) << core.Summary();
}

// Checks the table both ways: the driver must pick the listed status, and Windows must turn that
// status back into the same error code. Otherwise a program would see a different error from the
// one the front gave.
TEST(DriverStatusTest, EveryStatusReadsBackAsItsErrorCode) {
  for (const driver::StatusForError& entry : driver::STATUS_TABLE) {
    EXPECT_EQ(driver::StatusFor(entry.error), entry.status) << entry.name;
    EXPECT_EQ(RtlNtStatusToDosError(static_cast<LONG>(entry.status)), entry.error) << entry.name;
  }
  EXPECT_EQ(driver::StatusFor(0), 0u);
  EXPECT_EQ(driver::StatusFor(999), driver::STATUS_UNSUCCESSFUL_VALUE);
}

// What the driver's trace says a failed request failed with: what the program
// reads back, also for a front error the status table does not carry.
TEST(DriverStatusTest, TheTraceTellsTheErrorTheProgramReadsBack) {
  for (const driver::StatusForError& entry : driver::STATUS_TABLE) {
    EXPECT_EQ(driver::ErrorReadBack(entry.error), entry.error) << entry.name;
  }
  // These go through StatusFor and the system's translation, so the expected value is whatever
  // Windows reports for the chosen status, not necessarily the number put in.
  for (const std::uint32_t error : {121u, 995u, 1117u}) {
    EXPECT_EQ(driver::ErrorReadBack(error), RtlNtStatusToDosError(static_cast<LONG>(driver::StatusFor(error))))
        << error;
  }
  EXPECT_EQ(driver::ErrorReadBack(0), 0u);
}

// Checks the rules on bare pairs without a modem. Several rows share their first request and
// differ only in the second, as write enable does before a status write (2 ms) and before an erase
// (0), because the rules need both.
TEST(PrescribedPauseTest, IsToldByTheRequestsAroundIt) {
  using Kind = sim::RequestKind;
  const driver::SeenRequest writeEnable{Kind::WriteWord, dev::SPI_COMMAND, 0x06000000};
  const driver::SeenRequest writeStatus{Kind::WriteWord, dev::SPI_COMMAND, 0x01000000};
  const driver::SeenRequest erase{Kind::WriteWord, dev::SPI_COMMAND, 0xD8C60000};
  const driver::SeenRequest readStatus{Kind::WriteWord, dev::SPI_COMMAND, 0x05000000};
  const driver::SeenRequest spiStatus{Kind::ReadWord, dev::SPI_STATUS, 0};
  const driver::SeenRequest chipControl{Kind::WriteWord, dev::CHIP_CONTROL_030, 0x7123};
  const driver::SeenRequest ready{Kind::ReadWord, dev::AGENT_READY, 0};
  const driver::SeenRequest crash{Kind::ReadWord, dev::CRASH_CODE, 0};
  const driver::SeenRequest done{Kind::ReadWord, dev::MAILBOX + dev::MB_DONE, 0};
  // Clearing the completion word follows a poll that found it set; the loop has ended then, so no
  // 1000 ms sleep lies in between.
  const driver::SeenRequest doneCleared{Kind::WriteWord, dev::MAILBOX + dev::MB_DONE, 0};
  const driver::SeenRequest status{Kind::ReadWord, dev::MAILBOX + dev::MB_STATUS, 0};
  const driver::SeenRequest flash{Kind::ReadBlock, dev::FLASH_WINDOW, 0};
  const struct {
    const char* what;
    driver::SeenRequest before, after;
    std::uint32_t ms;
  } cases[] = {
      {"chip control settles", chipControl, writeEnable, 2},
      {"unprotect: after write enable", writeEnable, writeStatus, 2},
      {"unprotect: after write status", writeStatus, flash, 2},
      {"erase: none between write enable and erase", writeEnable, erase, 0},
      {"erase: after the command", erase, readStatus, 100},
      {"erase poll", readStatus, spiStatus, 100},
      {"erase poll: none after the status read", spiStatus, readStatus, 0},
      {"ready poll", ready, crash, 100},
      {"ready: none before the first pass", ready, ready, 0},
      {"completion poll", done, crash, 1000},
      {"completion: none once done", done, doneCleared, 0},
      {"status poll", status, crash, 100},
      {"crash test: none between its reads", crash, crash, 0},
      {"flash reads: none", flash, flash, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(driver::PrescribedPauseMs(c.before, c.after), c.ms) << c.what;
}

TEST(ImageChecksumTest, IsTheUninvertedRegisterOverImageThenHeader) {
  // The complement of the common CRC-32 of the image followed by ED AC DF BA
  // and the length.
  EXPECT_EQ(tool::ImageChecksum({'a', 'b', 'c'}), 0x86AAF6CCu);
  // An empty image still runs the eight header bytes through the checksum, the marker and a zero
  // length.
  EXPECT_EQ(tool::ImageChecksum({}), 0xBB1C1773u);
}

struct LayoutCase {
  std::uint32_t sectorSize;
  std::ptrdiff_t fillEnd;  // first offset after the last sector written
};

class FlashLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Builds the expected flash from known contents and checks it region by region: untouched before
// the header, then header, image, 0xFF fill to the end of the last sector, and untouched again.
TEST_P(FlashLayoutTest, HeaderImageAndFillWhereTheWriterPutsThem) {
  const LayoutCase& c = GetParam();
  std::vector<std::uint8_t> initial(0x1000000);
  // Old contents and image use different multipliers, so bytes taken from the wrong source or
  // shifted by an offset show up as mismatches over a range.
  for (std::size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::vector<std::uint8_t> image(0x1EB800);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::vector<std::uint8_t> expected = tool::ExpectedFlash(initial, image, c.sectorSize);

  const std::vector<std::uint8_t> header(expected.begin() + 0xC50000, expected.begin() + 0xC50008);
  // Four marker bytes, then the image length in little-endian order: 00 B8 1E 00 is 0x1EB800.
  EXPECT_EQ(header, (std::vector<std::uint8_t>{0xED, 0xAC, 0xDF, 0xBA, 0x00, 0xB8, 0x1E, 0x00}));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin() + 0xC50008));
  // Comes to 0xE3B808. Rounded up to a sector boundary, this gives the end of the fill: 0xE3C000
  // with 0x1000 byte sectors and 0xE40000 with the three larger sizes.
  const std::size_t imageEnd = 0xC50008 + image.size();
  EXPECT_TRUE(std::all_of(expected.begin() + static_cast<std::ptrdiff_t>(imageEnd),
                          expected.begin() + c.fillEnd, [](std::uint8_t b) { return b == 0xFF; }));
  // Must hold for the 0x20000 and 0x40000 sectors too, where 0xC50000 lies inside a sector: the
  // bytes of that sector below the header keep their old contents.
  EXPECT_TRUE(std::equal(initial.begin(), initial.begin() + 0xC50000, expected.begin()));
  EXPECT_TRUE(std::equal(initial.begin() + c.fillEnd, initial.end(), expected.begin() + c.fillEnd));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, FlashLayoutTest,
                         ::testing::Values(LayoutCase{0x10000, 0xE40000}, LayoutCase{0x1000, 0xE3C000},
                                           LayoutCase{0x20000, 0xE40000}, LayoutCase{0x40000, 0xE40000}));

}  // namespace
