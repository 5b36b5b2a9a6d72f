// The Win32 side of host preparation against Wine's real APIs: the image
// resource this executable carries, the directories, the prerequisite file in
// the system's drivers folder, and the stand-in connection-manager service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/checksum.h"
#include "host/firmware_package.h"
#include "host/service_control.h"
#include "platform/platform.h"
#include "stand_in_host.h"

namespace {

// The register over the stand-in image, then its header.
constexpr std::uint32_t STAND_IN_IMAGE_CRC = 0xF2B09C25u;
// In hexadecimal this is 0x001EB800, which the image header stores low byte first as 00 B8 1E 00.
constexpr std::uint32_t STAND_IN_IMAGE_LENGTH = 2013184;

// Two digits a byte with the leading zero kept, so 0x0A gives "0a"; the third character of the
// buffer is for the terminator.
std::string Hex(const unsigned char* bytes, std::size_t length) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// ---- the seam's host entries ------------------------------------------------

TEST(Win32HostSeam, FindsTheImageResourceOfItsOwnModule) {
  const unsigned char* data = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(Platform().findImage(&data, &length));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, STAND_IN_IMAGE_LENGTH);
  const unsigned char header[8] = {0xED, 0xAC, 0xDF, 0xBA, 0x00, 0xB8, 0x1E, 0x00};
  // The inner call runs over the image and its result is the starting register of the outer one
  // over the header. Swapping the two would give another checksum.
  EXPECT_EQ(Crc32UpdateBlock(Crc32UpdateBlock(CRC_START, data, length), header, sizeof header), STAND_IN_IMAGE_CRC);
  // The same bytes on a second lookup: the pointer stays valid for the process.
  const unsigned char* again = nullptr;
  ASSERT_TRUE(Platform().findImage(&again, &length));
  EXPECT_EQ(again, data);
}

TEST(Win32HostSeam, DirectoriesComeWithoutATrailingBackslash) {
  char windows[260];
  char system[260];
  // One byte less than the array is offered. A result of 259 or more would mean that the path did
  // not fit, which is why the length is checked before it is used as an index.
  const std::uint32_t windowsLength = Platform().windowsDirectory(windows, 259);
  const std::uint32_t systemLength = Platform().systemDirectory(system, 259);
  ASSERT_GT(windowsLength, 0u);
  ASSERT_LT(windowsLength, 259u);
  ASSERT_GT(systemLength, 0u);
  EXPECT_EQ(std::strlen(windows), windowsLength);
  EXPECT_EQ(std::strlen(system), systemLength);
  EXPECT_NE(windows[windowsLength - 1], '\\');
  // rfind from position 0 can match only at the start, so this asks whether the system directory
  // begins with the Windows directory, as C:\windows\system32 does with C:\windows.
  EXPECT_EQ(std::string(system).rfind(windows, 0), 0u) << system;
}

TEST(Win32HostSeam, DirectoryBufferTooSmallGivesTheSizeNeeded) {
  char full[260];
  const std::uint32_t length = Platform().windowsDirectory(full, 259);
  char small[4];
  std::memset(small, 'X', sizeof small);
  // The length of a path that fits leaves out the terminator, and the size needed includes it:
  // C:\windows gives 10 in the large buffer and 11 here. Callers can therefore tell the two cases
  // apart by comparing the result with their buffer size.
  EXPECT_EQ(Platform().windowsDirectory(small, sizeof small), length + 1);
  EXPECT_GT(Platform().systemDirectory(small, sizeof small), sizeof small);
  EXPECT_EQ(std::string(small, sizeof small), "XXXX") << "a buffer too small was written";
}

TEST(Win32HostSeam, FileReadableOnlyWhenTheFileOpens) {
  // The test looks for itself under this fixed name, so renaming the executable means changing it
  // here too.
  EXPECT_TRUE(Platform().fileReadable(BesideTest("host_win32_tests.exe").c_str()));
  EXPECT_FALSE(Platform().fileReadable(BesideTest("no such file.bin").c_str()));
  EXPECT_FALSE(Platform().fileReadable(""));
}

TEST(Win32HostSeam, AllocatesTheWorkBuffer) {
  void* block = Platform().allocate(WORK_BUFFER_SIZE);
  ASSERT_NE(block, nullptr);
  // Writing the whole block shows that its full size is usable, not just that a pointer came back.
  std::memset(block, 0xA5, WORK_BUFFER_SIZE);
  Platform().release(block);
  Platform().release(nullptr);
}

// The clock the time estimate reads: microseconds that never go back, fine
// enough to tell the few milliseconds of requests between two pauses.
TEST(Win32HostSeam, TheClockCountsMicrosecondsAndNeverGoesBack) {
  std::uint64_t previous = Platform().monotonicMicroseconds();
  // Starts at the largest value, so a clock that never moved would leave it there and fail the
  // check after the loop. Equal readings are allowed, since two calls can fall within the same
  // microsecond, but they do not count as a step.
  std::uint64_t finest = ~std::uint64_t{0};
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t now = Platform().monotonicMicroseconds();
    ASSERT_GE(now, previous);
    if (now > previous && now - previous < finest) finest = now - previous;
    previous = now;
  }
  EXPECT_LT(finest, 1000u) << "a step of a millisecond or more";
  const std::uint64_t before = Platform().monotonicMicroseconds();
  Platform().sleep(50);
  const std::uint64_t slept = Platform().monotonicMicroseconds() - before;
  // The lower bound leaves 10 ms for a sleep that wakes early, and the upper one leaves room for a
  // busy machine. Together they also pin the unit: 50 ms counted in milliseconds would give about
  // 50, and in nanoseconds about 50000000, both outside the range.
  EXPECT_GE(slept, 40000u);
  EXPECT_LT(slept, 10000000u);
}

// ---- service control against the stand-in service ---------------------------

class StandInServiceTest : public ::testing::Test {
 protected:
  // Starting the service here records the first "start", which is why the event lists in the tests
  // below begin with one.
  void SetUp() override {
    ASSERT_TRUE(service.installed()) << "could not install the stand-in service";
    ASSERT_TRUE(service.Start());
  }
  void TearDown() override {
    // Checked while the counting wrapper is still installed, since the members are destroyed only
    // after TearDown. A test must have closed its controller and released its buffer by now.
    EXPECT_EQ(CountingPlatform::openServiceHandles, 0);
    EXPECT_EQ(CountingPlatform::liveBlocks, 0);
  }

  // Members are destroyed in reverse order, so the dialog and the counting wrapper are gone before
  // the service is uninstalled. The helper calls the service manager directly, and its own handles
  // do not enter the counts.
  InstalledStandInService service{kServiceName};
  CountingPlatform counting;
  RecordingDialog dialog;
};

TEST_F(StandInServiceTest, StopIsAcceptedAndStartObserved) {
  ServiceController* controller = OpenServiceController(kServiceName);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(CountingPlatform::openServiceHandles, 1);  // the manager only

  // A nonzero result means that the stop was accepted, not that the service has stopped, so the
  // state is awaited before the events are read. The count of 1 afterwards shows that the service
  // handle opened for the request was closed again.
  EXPECT_NE(StopNamedService(controller), 0);
  EXPECT_EQ(CountingPlatform::openServiceHandles, 1);
  EXPECT_EQ(service.WaitForState(SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start", "stop"}));
  // Stopped already: the control is not accepted.
  EXPECT_EQ(StopNamedService(controller), 0);

  EXPECT_EQ(StartNamedService(controller), 1);
  EXPECT_EQ(service.WaitForState(SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start", "stop", "start"}));

  // Running already (the service manager answers 1056): counts as started.
  EXPECT_EQ(StartNamedService(controller), 1);
  // Still three events: the second request did not start the service anew.
  EXPECT_EQ(service.Events().size(), 3u);

  CloseServiceController(controller);
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(StandInServiceTest, MissingServiceGivesZero) {
  ServiceController* controller = OpenServiceController("Lumo Access Service (Absent)");
  // Opening a controller does not look the service up, so a missing one shows only when it is
  // stopped or started. The failed attempts leave just the manager handle open.
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(StopNamedService(controller), 0);
  EXPECT_EQ(StartNamedService(controller), 0);
  EXPECT_EQ(CountingPlatform::openServiceHandles, 1);
  CloseServiceController(controller);
  const std::string tooLong(300, 'L');
  controller = OpenServiceController(tooLong.c_str());
  ASSERT_NE(controller, nullptr);
  // The 300 characters are cut to 259, which with the terminator fill 260 bytes. The cut name
  // matches no service, so the start gives 0.
  EXPECT_EQ(std::strlen(controller->name), 259u);
  EXPECT_EQ(StartNamedService(controller), 0);
  CloseServiceController(controller);
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start"}));
  EXPECT_TRUE(dialog.lines.empty());
}

// ---- the whole package on the real host -------------------------------------

const char kPrerequisiteMessage[] =
    "\r\nОШИБКА: не удалось обнаружить актуальное программное обеспечение Lumo Access. Вставьте модем Lumo "
    "Tarvel в компьютер и установите программу Lumo Access. После этого перезапустите программу обновления "
    "модема.";

// Builds the exact log line to compare with, line end included. The checksum is padded to eight
// lowercase digits: 0xF2B09C25 appears as 0xf2b09c25, and a value of 0x1A would appear as
// 0x0000001a.
std::string Announcement(std::uint32_t crc) {
  char text[160];
  std::snprintf(text, sizeof text, "Используем прошивку: версия: 5.2.2061052106, контрольная сумма: 0x%08x\r\n",
                static_cast<unsigned>(crc));
  return text;
}

class FirmwarePackageOnWine : public StandInServiceTest {
 protected:
  void SetUp() override {
    StandInServiceTest::SetUp();
    FirmwarePackageResetForTests();
  }
  void TearDown() override {
    // The package is reset before the base fixture checks that no handles or blocks remain open.
    FirmwarePackageResetForTests();
    StandInServiceTest::TearDown();
  }
};

TEST_F(FirmwarePackageOnWine, WithoutTheDriverFileNothingIsTouched) {
  // The case needs the file to be absent, and a file that belongs to the system is not removed for
  // it.
  if (DriverFileInPlace::Exists()) GTEST_SKIP() << "the prefix has the connection manager's driver file";
  EXPECT_EQ(PrepareFirmware(), -1);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{kPrerequisiteMessage}));
  EXPECT_EQ(WorkBuffer, nullptr);
  // Only the fixture's own "start" is there, so a preparation that fails on the missing file has
  // not stopped the service.
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start"}));
}

TEST_F(FirmwarePackageOnWine, PreparesStopsTheServiceAndReleaseStartsIt) {
  // Must exist before PrepareFirmware looks for the file. As a local object it outlives both
  // releases below and takes the file away when the test ends.
  DriverFileInPlace driverFile;
  ASSERT_TRUE(driverFile.placed()) << DriverFileInPlace::NativeDriversPath();

  ASSERT_EQ(PrepareFirmware(), 0);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{Announcement(STAND_IN_IMAGE_CRC)}));
  EXPECT_EQ(FirmwareImage.length, STAND_IN_IMAGE_LENGTH);
  ASSERT_NE(WorkBuffer, nullptr);
  // Four marker bytes, then the image length low byte first, the same eight bytes the checksum is
  // finished with.
  EXPECT_EQ(Hex(WorkBuffer, IMAGE_HEADER_SIZE), "edacdfba00b81e00");

  // A 32-bit program on 64-bit Windows finds the file through Sysnative; a
  // native one through its system directory, after Sysnative missed.
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  ASSERT_FALSE(CountingPlatform::filesTested.empty());
  // The search ends at the first file that opens, so the last path tested is the one found. A
  // 32-bit process on 64-bit Windows needs one attempt, any other process two.
  const std::string& found = CountingPlatform::filesTested.back();
  EXPECT_EQ(CountingPlatform::filesTested.size(), wow64 != FALSE ? 1u : 2u);
  EXPECT_NE(found.find(wow64 != FALSE ? "\\Sysnative\\drivers\\macxvi200.bin -> yes" : "\\drivers\\macxvi200.bin -> yes"),
            std::string::npos)
      << found;

  // Preparation asks for the stop without the test knowing that it is complete, so the state is
  // awaited before the events are compared.
  EXPECT_EQ(service.WaitForState(SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start", "stop"}));

  ReleaseFirmware();
  EXPECT_EQ(WorkBuffer, nullptr);
  EXPECT_EQ(service.WaitForState(SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(service.Events(), (std::vector<std::string>{"start", "stop", "start"}));
  // A second release finds nothing to undo: it must not start the service again, so the event
  // count stays at three.
  ReleaseFirmware();
  EXPECT_EQ(service.Events().size(), 3u);
}

}  // namespace
