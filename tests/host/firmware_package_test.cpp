// Preparing and releasing the firmware package over the simulated host: the
// order of the steps, every message, the length bounds, the prerequisite
// paths and their buffers, and what is held after each outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/firmware_package.h"
#include "host/service_control.h"
#include "host_fixture.h"

namespace {

using State = sim::HostModel::ServiceState;

const std::string kPrerequisiteMessage =
    "\r\nОШИБКА: не удалось обнаружить актуальное программное обеспечение Lumo Access. Вставьте модем Lumo "
    "Tarvel в компьютер и установите программу Lumo Access. После этого перезапустите программу обновления "
    "модема.";
const std::string kDamagedMessage = "\r\nОШИБКА: приложение повреждено, невозможно распаковать прошивку.";
const std::string kAllocationMessage = "\r\nОШИБКА: выделение памяти, размер: 524288\r\n";
const std::string kServiceWarning =
    "ВНИМАНИЕ! не удалось остановить службу \"Lumo Access Service (Modems)\"\r\n";
const std::string kInvalidImageMessage = "\r\nОШИБКА: недопустимый файл прошивки\r\n";

// A 32-bit process on 64-bit Windows sees the real system32 under the name Sysnative, which does
// not exist elsewhere, so the file is sought there first and then in the directory the system
// reports.
const std::string kSysnativePath = R"(C:\WINDOWS\Sysnative\drivers\macxvi200.bin)";
const std::string kSystemPath = R"(C:\WINDOWS\system32\drivers\macxvi200.bin)";

std::string ControllerAllocation() { return "allocate " + std::to_string(sizeof(ServiceController)) + " -> ok"; }

class FirmwarePackageTest : public HostFixture {
 protected:
  // The host's event list also holds entries such as scm-open; rfind(prefix, 0) looks at position
  // 0 only and so works as a starts-with test that keeps just the stop and start requests.
  std::vector<std::string> serviceEvents() const {
    std::vector<std::string> kept;
    for (const auto& e : world->host.events)
      if (e.rfind("stop ", 0) == 0 || e.rfind("start ", 0) == 0) kept.push_back(e);
    return kept;
  }
  const std::string stopEvent = std::string("stop ") + kServiceName;
  const std::string startEvent = std::string("start ") + kServiceName;
};

TEST_F(FirmwarePackageTest, PreparesInOrderAndReleasesInOrder) {
  ASSERT_EQ(PrepareFirmware(), 0);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{
                             "image -> ok length=1048576",
                             R"(windows-dir 259 -> 10 "C:\WINDOWS")",
                             R"(system-dir 259 -> 19 "C:\WINDOWS\system32")",
                             "file-readable \"" + kSysnativePath + "\" -> no",
                             "file-readable \"" + kSystemPath + "\" -> yes",
                             "allocate 524288 -> ok",
                             ControllerAllocation(),
                             "scm-open -> ok",
                             R"x(service-open "Lumo Access Service (Modems)" -> ok)x",
                             "service-stop -> ok",
                             "service-close",
                         }));
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{Announcement(ExpectedCrc(*host().image))}));
  EXPECT_EQ(service().state, State::Stopped);
  EXPECT_EQ(host().openManagerHandles, 1);  // the controller is held for the run
  ASSERT_NE(WorkBuffer, nullptr);
  EXPECT_EQ(host().LiveBlocks().at(WorkBuffer), 0x80000u) << "the work buffer's 512 KiB";

  ReleaseFirmware();
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{
                             "release",
                             R"x(service-open "Lumo Access Service (Modems)" -> ok)x",
                             "service-start -> ok",
                             "service-close",
                             "service-close",
                             "release",
                         }));
  EXPECT_EQ(service().state, State::Running);
  EXPECT_EQ(serviceEvents(), (std::vector<std::string>{stopEvent, startEvent}));
  EXPECT_EQ(dialog.lines.size(), 1u);
  ExpectNothingHeld();
}

TEST_F(FirmwarePackageTest, ReleaseTwiceDoesNothingTheSecondTime) {
  ASSERT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  TakeTrace();
  ReleaseFirmware();
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_EQ(service().startRequests, 1);
  ExpectNothingHeld();
}

TEST_F(FirmwarePackageTest, ReleaseWithNothingHeldDoesNothing) {
  ReleaseFirmware();
  EXPECT_TRUE(TakeTrace().empty());
  EXPECT_TRUE(dialog.lines.empty());
}

TEST_F(FirmwarePackageTest, ImageIsLookedUpOnlyUntilFound) {
  auto image = std::move(host().image);
  // Moving from an optional leaves it engaged with an emptied vector. Without the reset the image
  // would be present with length 0, which gives -3, instead of missing, which gives -1.
  host().image.reset();
  EXPECT_EQ(PrepareFirmware(), -1);
  host().image = std::move(image);
  ASSERT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  // A later run keeps the pointer it found and computes the checksum again.
  (*host().image)[0] ^= 0xFF;
  // The byte above is changed in place, so the storage and the pointer found earlier stay valid.
  // Trace and dialog are emptied so that the checks below see this last run alone.
  TakeTrace();
  dialog.lines.clear();
  ASSERT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  for (const auto& line : TakeTrace()) EXPECT_EQ(line.rfind("image", 0), std::string::npos) << line;
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{Announcement(ExpectedCrc(*host().image))}));
}

// ---- the image length and the checksum ------------------------------------

struct LengthCase {
  const char* label;
  std::size_t length;
  int result;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.label; }

class ImageLengthTest : public FirmwarePackageTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ImageLengthTest, AnnouncesTheChecksumThenTestsTheLength) {
  const LengthCase& c = GetParam();
  host().image = PatternImage(c.length);
  EXPECT_EQ(PrepareFirmware(), c.result);

  // The announcement is expected for every length: the checksum is worked out and shown before the
  // length is judged, so a rejected image leaves two lines, and FirmwareImage keeps its length and
  // checksum.
  std::vector<std::string> expectedLog{Announcement(ExpectedCrc(*host().image))};
  if (c.result != 0) expectedLog.push_back(kInvalidImageMessage);
  EXPECT_EQ(dialog.lines, expectedLog);
  EXPECT_EQ(FirmwareImage.length, c.length);
  EXPECT_EQ(FirmwareImage.crc, ExpectedCrc(*host().image));

  if (c.result == 0) {
    ASSERT_NE(WorkBuffer, nullptr);
    const auto header = HeaderFor(static_cast<std::uint32_t>(c.length));
    EXPECT_EQ(Hex(WorkBuffer, IMAGE_HEADER_SIZE), Hex(header.data(), header.size()));
    EXPECT_EQ(serviceEvents(), (std::vector<std::string>{stopEvent}));
    ReleaseFirmware();
  } else {
    // Rejected after the service was stopped: it has been asked to start again.
    EXPECT_EQ(serviceEvents(), (std::vector<std::string>{stopEvent, startEvent}));
  }
  // Running holds on both ways out: ReleaseFirmware starts the service after a success, and
  // PrepareFirmware undoes its own stop before it returns -3, so a caller has nothing to release
  // after that failure.
  EXPECT_EQ(service().state, State::Running);
  ExpectNothingHeld();
}

// Both bounds are inclusive. The highest length and the eight bytes of header come to 0x2AFFF8 + 8
// = 0x2B0000 exactly; one byte more is refused.
INSTANTIATE_TEST_SUITE_P(Bounds, ImageLengthTest,
                         ::testing::Values(LengthCase{"Lowest", 0x100000, 0},
                                           LengthCase{"Highest", 0x2AFFF8, 0},
                                           LengthCase{"OneBelowLowest", 0xFFFFF, -3},
                                           LengthCase{"OneAboveHighest", 0x2AFFF9, -3},
                                           LengthCase{"Empty", 0, -3}),
                         ByLabel());

TEST_F(FirmwarePackageTest, EmptyImageIsChecksummedOverTheHeaderAlone) {
  host().image = std::vector<std::uint8_t>{};
  EXPECT_EQ(PrepareFirmware(), -3);
  // ~CRC-32 of ED AC DF BA 00 00 00 00 alone.
  EXPECT_EQ(FirmwareImage.crc, ~ReferenceCrc32(HeaderFor(0)));
  ASSERT_EQ(dialog.lines.size(), 2u);
  EXPECT_EQ(dialog.lines[0], Announcement(~ReferenceCrc32(HeaderFor(0))));
}

// ---- the prerequisite and the image ------------------------------------------

struct PrerequisiteCase {
  const char* label;
  bool sysnative;
  bool system;
  int result;
  // How many paths are asked about before the search ends: a hit on the Sysnative path makes it 1,
  // and otherwise the system path is asked as well, found or not, which makes it 2.
  int filesTested;
};

void PrintTo(const PrerequisiteCase& c, std::ostream* os) { *os << c.label; }

class PrerequisiteTest : public FirmwarePackageTest, public ::testing::WithParamInterface<PrerequisiteCase> {};

TEST_P(PrerequisiteTest, EitherPathWillDo) {
  const PrerequisiteCase& c = GetParam();
  host().RemoveFile(kSystemPath);
  if (c.sysnative) host().AddFile(kSysnativePath);
  if (c.system) host().AddFile(kSystemPath);

  EXPECT_EQ(PrepareFirmware(), c.result);
  int tested = 0;
  for (const auto& line : TakeTrace())
    if (line.rfind("file-readable", 0) == 0) ++tested;
  EXPECT_EQ(tested, c.filesTested);

  if (c.result == 0) {
    ReleaseFirmware();
  } else {
    EXPECT_EQ(dialog.lines, (std::vector<std::string>{kPrerequisiteMessage}));
    EXPECT_EQ(host().allocationAttempts, 0u);
    EXPECT_TRUE(host().events.empty()) << "the service manager was asked";
  }
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Paths, PrerequisiteTest,
                         ::testing::Values(PrerequisiteCase{"Neither", false, false, -1, 2},
                                           PrerequisiteCase{"SysnativeOnly", true, false, 0, 1},
                                           PrerequisiteCase{"SystemDirectoryOnly", false, true, 0, 2},
                                           PrerequisiteCase{"Both", true, true, 0, 1}),
                         ByLabel());

TEST_F(FirmwarePackageTest, FileNameIsMatchedAsWindowsDoesWithoutRegardToCase) {
  host().RemoveFile(kSystemPath);
  host().AddFile(R"(C:\Windows\System32\DRIVERS\MACXVI200.BIN)");
  EXPECT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
}

TEST_F(FirmwarePackageTest, MissingImageIsReportedAfterThePrerequisiteAndTouchesNothing) {
  host().image.reset();
  EXPECT_EQ(PrepareFirmware(), -1);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{kDamagedMessage}));
  const auto lines = TakeTrace();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "image -> fail");
  // The search for the image fails first, yet both paths are still tried before anything is said.
  // That is what lets a missing prerequisite take precedence when both are absent; the result is
  // -1 either way, and only the message tells them apart.
  EXPECT_EQ(lines.back(), "file-readable \"" + kSystemPath + "\" -> yes");
  EXPECT_EQ(host().allocationAttempts, 0u);
  EXPECT_TRUE(host().events.empty());
  ExpectNothingHeld();
}

TEST_F(FirmwarePackageTest, PrerequisiteAndImageBothMissingReportOnlyThePrerequisite) {
  host().image.reset();
  host().RemoveFile(kSystemPath);
  EXPECT_EQ(PrepareFirmware(), -1);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{kPrerequisiteMessage}));
  ExpectNothingHeld();
}

// ---- directories that do not fit ------------------------------------------

struct DirectoryCase {
  const char* label;
  std::size_t windowsLength;  // characters of the Windows directory
  // A directory that fits is answered with its length without the terminator, one that does not
  // with the size needed including it: 258 characters give 258, but 259 give 260.
  std::uint32_t queryResult;  // what the directory query answers for capacity 259
  std::string firstPathTested;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.label; }

std::string Directory(std::size_t length) {
  std::string directory = "C:\\";
  while (directory.size() < length) directory += static_cast<char>('a' + directory.size() % 26);
  return directory;
}

class DirectoryBufferTest : public FirmwarePackageTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryBufferTest, PathIsCutOrEmptyNeverGarbage) {
  const DirectoryCase& c = GetParam();
  host().windowsDirectory = Directory(c.windowsLength);
  EXPECT_EQ(PrepareFirmware(), 0);  // the system directory still finds the file
  const auto lines = TakeTrace();
  // The trace begins with the image, the two directory queries and the two file tests; the lines
  // are indexed by that order, so fewer than five must end the test here.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, lines[1].find('"')),
            "windows-dir 259 -> " + std::to_string(c.queryResult) + " ");
  EXPECT_EQ(lines[3], "file-readable \"" + c.firstPathTested + "\" -> no");
  EXPECT_LE(c.firstPathTested.size(), 259u);
  EXPECT_EQ(lines[4], "file-readable \"" + kSystemPath + "\" -> yes");
  ReleaseFirmware();
  ExpectNothingHeld();
}

const std::string kTail = R"(\Sysnative\drivers\macxvi200.bin)";

// The tail has 32 characters, so a directory of 227 fills the 259 exactly. One of 240 leaves room
// for 19, which cuts the path after \Sysnative\drivers\, and one of 258 leaves room for a single
// backslash. From 259 on the directory does not fit, counts as empty, and the tail is tested
// alone.
INSTANTIATE_TEST_SUITE_P(
    Lengths, DirectoryBufferTest,
    ::testing::Values(
        DirectoryCase{"PathJustFits", 259 - kTail.size(), static_cast<std::uint32_t>(259 - kTail.size()),
                      Directory(259 - kTail.size()) + kTail},
        DirectoryCase{"PathCutAt259", 240, 240, (Directory(240) + kTail).substr(0, 259)},
        DirectoryCase{"DirectoryJustFits", 258, 258, Directory(258).substr(0, 258) + kTail.substr(0, 1)},
        DirectoryCase{"DirectoryOneTooLong", 259, 260, kTail},
        DirectoryCase{"DirectoryFarTooLong", 1000, 1001, kTail}),
    ByLabel());

TEST_F(FirmwarePackageTest, SystemDirectoryThatDoesNotFitTestsTheBareTail) {
  host().systemDirectory = Directory(400);
  host().AddFile(kSysnativePath);
  EXPECT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  host().RemoveFile(kSysnativePath);
  // The file at the usual system path is still there but cannot be reached: the 400 characters do
  // not fit, so the directory counts as empty and only this tail is left to test.
  host().AddFile(R"(\drivers\macxvi200.bin)");
  EXPECT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  ExpectNothingHeld();
}

// ---- allocation and the service ---------------------------------------------

TEST_F(FirmwarePackageTest, NoWorkBufferGivesMinusTwoAndLeavesTheServiceAlone) {
  host().failAllocationNumber = 1;
  EXPECT_EQ(PrepareFirmware(), -2);
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{kAllocationMessage}));
  EXPECT_TRUE(host().events.empty());
  ExpectNothingHeld();
  TakeTrace();
  ReleaseFirmware();
  EXPECT_TRUE(TakeTrace().empty());
}

TEST_F(FirmwarePackageTest, UnreachableServiceManagerIsAWarningAndTheRunGoesOn) {
  host().managerReachable = false;
  EXPECT_EQ(PrepareFirmware(), 0);
  EXPECT_EQ(dialog.lines,
            (std::vector<std::string>{kServiceWarning, Announcement(ExpectedCrc(*host().image))}));
  EXPECT_EQ(service().state, State::Running);
  ReleaseFirmware();
  EXPECT_TRUE(serviceEvents().empty());
  // A single scm-open for the whole run: the manager is not tried again on release, and a service
  // that was never stopped is not asked to start.
  EXPECT_EQ(host().events, (std::vector<std::string>{"scm-open"}));
  ExpectNothingHeld();
}

TEST_F(FirmwarePackageTest, NoControllerRecordIsTheSameWarning) {
  host().failAllocationNumber = 2;  // the work buffer is had, the controller is not
  EXPECT_EQ(PrepareFirmware(), 0);
  EXPECT_EQ(dialog.lines.front(), kServiceWarning);
  EXPECT_TRUE(host().events.empty());
  ReleaseFirmware();
  ExpectNothingHeld();
}

struct ServiceCase {
  const char* label;
  bool exists;
  bool refuseAccess;
  State before;
  State after;  // after the whole run
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.label; }

class RunServiceTest : public FirmwarePackageTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(RunServiceTest, FailedRequestsAreNotReported) {
  const ServiceCase& c = GetParam();
  // Clearing the list makes the service unknown; the Missing row must not go through service()
  // before or after the run, hence the two tests of c.exists.
  host().services.clear();
  if (c.exists) {
    service().state = c.before;
    service().refuseAccess = c.refuseAccess;
  }
  EXPECT_EQ(PrepareFirmware(), 0);
  ReleaseFirmware();
  // No warning is expected in any row: that message is kept for an unreachable manager or a
  // missing controller, while a service that is absent or refuses access passes in silence.
  EXPECT_EQ(dialog.lines, (std::vector<std::string>{Announcement(ExpectedCrc(*host().image))}));
  if (c.exists) {
    EXPECT_EQ(service().state, c.after);
  }
  ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Services, RunServiceTest,
    ::testing::Values(ServiceCase{"Missing", false, false, State::Running, State::Running},
                      ServiceCase{"AccessRefused", true, true, State::Running, State::Running},
                      // Started at the end whether or not it was running before.
                      ServiceCase{"StoppedBefore", true, false, State::Stopped, State::Running}),
    ByLabel());

}  // namespace
