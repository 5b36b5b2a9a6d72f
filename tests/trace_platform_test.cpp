// The trace layer writes one stable line per seam call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace_platform.h"
#include "support/sim_fixture.h"

namespace {

// The sink of the plain trace tests. The pointer given at install is the vector to fill;
// emplace_back copies the text into a string of its own, so nothing depends on how long the line's
// buffer lives.
void Collect(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

// The trace layer is on for exactly the life of the derived part: the SimFixture base and the
// vector exist before the constructor body installs it, and the destructor body removes it before
// either goes away. No call can therefore reach the sink with a dead vector.
class TracePlatformTest : public SimFixture {
 protected:
  TracePlatformTest() { TracePlatformInstall(Collect, &lines); }
  ~TracePlatformTest() override { TracePlatformRemove(); }
  std::vector<std::string> lines;
};

TEST_F(TracePlatformTest, DeviceCalls) {
  // The first open is refused with error 2 and the second let through, so both forms of the open
  // line appear. The path is printed with its backslashes as they are, not doubled.
  world->driver.SetOpenError(2);
  Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
  world->driver.SetOpenError(0);
  const DeviceHandle h = Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
  const std::uint32_t address = 0xAF003048;
  std::uint32_t out = 0;
  // Fails with 21, the error for a register or memory request outside chip access, since no 222430
  // request went before it. The input is printed byte by byte in memory order: 0xAF003048 is
  // stored little-endian and reads 483000af. A failed request has no out= part after the arrow.
  Platform().deviceIoControl(h, 0x222160, &address, 4, &out, 4);
  Platform().sleep(100);
  Platform().closeDevice(h);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(open "\\.\\BcmPcmciaCard" -> fail 2)",
                       R"(open "\\.\\BcmPcmciaCard" -> ok)",
                       "ioctl 00222160 in=483000af out=4 -> fail 21",
                       "sleep 100",
                       "close",
                   }));
}

// A block read takes its address from the buffer it fills: the line's in=
// is the buffer as it went to the driver, before the answer was written over it.
TEST_F(TracePlatformTest, ABlockReadShowsItsInputAsSentNotAsAnswered) {
  const DeviceHandle h = Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
  const std::uint32_t zero = 0;
  // Has to come before the read: without it the 222160 request would fail with 21, as in the test
  // above.
  ASSERT_TRUE(Platform().deviceIoControl(h, 0x222430, &zero, 4, nullptr, 0));
  // Puts memory behind the address the buffer carries; a read of an unmapped address would be a
  // bus error instead of an answer.
  world->space.MapRam(0xBF000000, 0x100, "ram");
  // The first four bytes are the address 0xBF000000, low byte first. The other four are a pattern
  // that must turn up in the in= text.
  unsigned char buffer[8] = {0x00, 0x00, 0x00, 0xBF, 0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(Platform().deviceIoControl(h, 0x222160, buffer, 8, buffer, 8));
  const std::string answered = Hex(buffer, sizeof buffer);
  // If the answer happened to equal the input, the last check could not tell a line made before
  // the call from one made after it.
  ASSERT_NE(answered, "000000bf11223344") << "the answer differs from the input";
  EXPECT_EQ(lines.back(), "ioctl 00222160 in=000000bf11223344 out=8 -> ok out=" + answered);
}

TEST_F(TracePlatformTest, HostCalls) {
  // The host's state decides the results below: an image of three bytes, one service and one
  // readable file. Whatever is not set up here, such as the service "Other", must be reported as a
  // failure.
  world->host.image = std::vector<std::uint8_t>(3, 0);
  world->host.services["Svc"] = {};
  world->host.AddFile("C:\\WINDOWS\\system32\\drivers\\macxvi200.bin");
  const unsigned char* data = nullptr;
  std::uint32_t length = 0;
  Platform().findImage(&data, &length);
  char directory[260];
  // Returns 19, the length of C:\WINDOWS\system32 without its closing zero.
  Platform().systemDirectory(directory, 259);
  // Four bytes are too few for C:\WINDOWS, so the call returns the size needed, 10 characters and
  // the zero, 11 in all. The line must then show an empty text and not the system path still in
  // the buffer from the call before.
  Platform().windowsDirectory(directory, 4);
  Platform().fileReadable("C:\\WINDOWS\\system32\\drivers\\macxvi200.bin");
  Platform().fileReadable("C:\\\"x\xe9");
  Platform().release(Platform().allocate(16));
  const ServiceHandle manager = Platform().openServiceManager();
  const ServiceHandle service = Platform().openService(manager, "Svc");
  Platform().stopService(service);
  // The service is already stopped, hence 1062; the second start below likewise meets a running
  // service and gets 1056.
  Platform().stopService(service);
  Platform().startService(service);
  Platform().startService(service);
  Platform().closeServiceHandle(service);
  Platform().openService(manager, "Other");
  // The line for a close does not tell a service from the manager, so the two closes leave
  // identical lines.
  Platform().closeServiceHandle(manager);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "image -> ok length=3",
                       R"(system-dir 259 -> 19 "C:\WINDOWS\system32")",
                       R"(windows-dir 4 -> 11 "")",
                       R"(file-readable "C:\WINDOWS\system32\drivers\macxvi200.bin" -> yes)",
                       R"(file-readable "C:\\x22x\xe9" -> no)",
                       "allocate 16 -> ok",
                       "release",
                       "scm-open -> ok",
                       R"(service-open "Svc" -> ok)",
                       "service-stop -> ok",
                       "service-stop -> fail 1062",
                       "service-start -> ok",
                       "service-start -> fail 1056",
                       "service-close",
                       R"(service-open "Other" -> fail 1060)",
                       "service-close",
                   }));
}

// The program's own files and the power status: a UTF-8 path in escapes,
// the names of a listing with their zero bytes, and the counts the calls give
// back.
TEST_F(TracePlatformTest, FileAndPowerCalls) {
  sim::HostModel& host = world->host;
  // The last folder name is one letter of two UTF-8 bytes. Lengths count bytes: "C:\Users\" is 9
  // and the letter 2, which gives the 11 in the first line.
  host.programDataFolder = "C:\\Users\\\xc3\xa9";
  host.power = {0, 42, 0};
  const std::string folder = host.programDataFolder + "\\J";
  char text[64];
  Platform().programDataFolder(text, sizeof text);
  Platform().createPrivateFolder(folder.c_str());
  // The parent folder does not exist, which gives error 3.
  Platform().createPrivateFolder("C:\\Nowhere\\J");
  Platform().writeFileDurably((folder + "\\a").c_str(), "xyz", 3);
  // An empty file is still written and listed. It also stays in the folder to the end, which the
  // removal of the folder below relies on.
  Platform().writeFileDurably((folder + "\\b").c_str(), "", 0);
  char names[16];
  std::uint32_t length = 0;
  // The names "a" and "b" with a zero byte after each take four bytes. They fit in 16; the next
  // call offers 2 and fails with 234.
  Platform().listFiles(folder.c_str(), names, sizeof names, &length);
  Platform().listFiles(folder.c_str(), names, 2, &length);
  char bytes[8];
  Platform().readFile((folder + "\\a").c_str(), bytes, sizeof bytes, &length);
  // The file holds three bytes, so a buffer of two fails with 122. On success the line gives the
  // length read, not the contents.
  Platform().readFile((folder + "\\a").c_str(), bytes, 2, &length);
  Platform().removeFile((folder + "\\a").c_str());
  Platform().removeFile((folder + "\\a").c_str());
  // File b is still there, so the folder is not empty and the removal fails with 145.
  Platform().removeFolder(folder.c_str());
  PowerStatus status{};
  Platform().powerStatus(&status);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(program-data-dir 64 -> 11 "C:\Users\\xc3\xa9")",
                       R"(create-private-dir "C:\Users\\xc3\xa9\J" -> ok)",
                       R"(create-private-dir "C:\Nowhere\J" -> fail 3)",
                       R"(write-file "C:\Users\\xc3\xa9\J\a" length=3 -> ok)",
                       R"(write-file "C:\Users\\xc3\xa9\J\b" length=0 -> ok)",
                       R"(list-files "C:\Users\\xc3\xa9\J" 16 -> ok "a\x00b\x00")",
                       R"(list-files "C:\Users\\xc3\xa9\J" 2 -> fail 234)",
                       R"(read-file "C:\Users\\xc3\xa9\J\a" 8 -> ok length=3)",
                       R"(read-file "C:\Users\\xc3\xa9\J\a" 2 -> fail 122)",
                       R"(remove-file "C:\Users\\xc3\xa9\J\a" -> ok)",
                       R"(remove-file "C:\Users\\xc3\xa9\J\a" -> fail 2)",
                       R"(remove-dir "C:\Users\\xc3\xa9\J" -> fail 145)",
                       "power -> ok ac=0 battery=42",
                   }));
}

// A clock read changes nothing and its value differs from run to run: it
// passes through without a line.
TEST_F(TracePlatformTest, TheClockPassesThroughWithoutALine) {
  // The simulated clock moves by the sleep alone, so 7 ms read back as exactly 7000 us.
  Platform().sleep(7);
  EXPECT_EQ(Platform().monotonicMicroseconds(), 7000u);
  EXPECT_EQ(lines, (std::vector<std::string>{"sleep 7"}));
}

// An inner side whose every failing entry leaves its own error, and a sink
// that disturbs that error while it writes the line, as a file write may on
// Windows: the caller must still read the error of the call it made.
std::uint32_t g_innerError = 0;

// Returns false so that an entry with a bool result can fail in one expression. The error is a
// global because the table's lambdas are plain function pointers and can capture nothing.
bool FailWith(std::uint32_t error) {
  g_innerError = error;
  return false;
}

// Sleep, release and the clock leave the error alone, so a failure's error can outlive a later
// call. Each lambda must return exactly the type its entry declares, hence the typed zeros and the
// explicit void* of allocate.
const PlatformApi kFailingSide = {
    .openDevice =
        [](const char*) {
          FailWith(2);
          return INVALID_DEVICE_HANDLE;
        },
    .deviceIoControl = [](DeviceHandle, std::uint32_t, const void*, std::uint32_t, void*,
                          std::uint32_t) { return FailWith(31); },
    .closeDevice = [](DeviceHandle) { FailWith(6); },
    .lastError = [] { return g_innerError; },
    .sleep = [](std::uint32_t) {},
    .monotonicMicroseconds = [] { return std::uint64_t{0}; },
    .findImage = [](const unsigned char**, std::uint32_t*) { return FailWith(1813); },
    .windowsDirectory =
        [](char*, std::uint32_t) {
          FailWith(3);
          return 0u;
        },
    .systemDirectory =
        [](char*, std::uint32_t) {
          FailWith(3);
          return 0u;
        },
    .fileReadable = [](const char*) { return FailWith(2); },
    .allocate = [](std::size_t) -> void* {
      FailWith(8);
      return nullptr;
    },
    .release = [](void*) {},
    .openServiceManager =
        [] {
          FailWith(5);
          return ServiceHandle{0};
        },
    .openService =
        [](ServiceHandle, const char*) {
          FailWith(1060);
          return ServiceHandle{0};
        },
    .stopService = [](ServiceHandle) { return FailWith(1062); },
    .startService = [](ServiceHandle) { return FailWith(1056); },
    // A close may change the error even when it succeeds.
    .closeServiceHandle = [](ServiceHandle) { FailWith(6); },
    .programDataFolder =
        [](char*, std::uint32_t) {
          FailWith(3);
          return 0u;
        },
    .createPrivateFolder = [](const char*) { return FailWith(5); },
    .checkPrivateFolder = [](const char*) { return FailWith(1307); },
    .writeFileDurably = [](const char*, const void*, std::uint32_t) { return FailWith(112); },
    .readFile = [](const char*, void*, std::uint32_t, std::uint32_t*) { return FailWith(2); },
    .removeFile = [](const char*) { return FailWith(32); },
    .removeFolder = [](const char*) { return FailWith(145); },
    .listFiles = [](const char*, char*, std::uint32_t, std::uint32_t*) { return FailWith(3); },
    .localTime = [](CalendarTime*) { return FailWith(1); },
    .powerStatus = [](PowerStatus*) { return FailWith(50); },
};

// Wipes the error after storing the line. The zero doubles as a mark for the test: it shows that
// the sink ran after the call had failed.
void DisturbingSink(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
  g_innerError = 0;
}

// call is a plain function pointer, so each case has to be a lambda without captures that reaches
// the layer through Platform(). error is what lastError must still give once all the lines are
// written.
struct ErrorCase {
  const char* name;
  void (*call)();
  std::uint32_t error;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class TraceKeepsTheLastError : public ::testing::TestWithParam<ErrorCase> {
 protected:
  // The failing side goes in first so that the trace layer lies over it and passes the calls on.
  // The destructor undoes the two in reverse order.
  TraceKeepsTheLastError() {
    PlatformInstall(&kFailingSide);
    TracePlatformInstall(DisturbingSink, &lines);
  }
  ~TraceKeepsTheLastError() override {
    TracePlatformRemove();
    PlatformInstall(nullptr);
  }
  std::vector<std::string> lines;
};

TEST_P(TraceKeepsTheLastError, AcrossTheLineAndItsSink) {
  const ErrorCase& c = GetParam();
  c.call();
  // With the inner error now 0, a layer that merely forwarded lastError would return 0 below. Only
  // an error kept from before the sink ran can match the expected one, and this check makes sure
  // the case really tests that.
  ASSERT_EQ(g_innerError, 0u) << "the sink ran after the call";
  EXPECT_EQ(Platform().lastError(), c.error);
  EXPECT_EQ(lines, c.lines);
}

// Some lines carry no error number, such as the failed allocation and the service close, yet their
// errors, 8 and 6, must survive as well.
INSTANTIATE_TEST_SUITE_P(
    Entries, TraceKeepsTheLastError,
    ::testing::Values(
        ErrorCase{"Open", [] { Platform().openDevice("x"); }, 2, {R"(open "x" -> fail 2)"}},
        ErrorCase{"Request",
                  [] {
                    std::uint32_t word = 0;
                    Platform().deviceIoControl(1, 0x222430, &word, 4, nullptr, 0);
                  },
                  31, {"ioctl 00222430 in=00000000 out=0 -> fail 31"}},
        ErrorCase{"ServiceManager", [] { Platform().openServiceManager(); }, 5, {"scm-open -> fail 5"}},
        ErrorCase{"Service", [] { Platform().openService(1, "Svc"); }, 1060, {R"(service-open "Svc" -> fail 1060)"}},
        ErrorCase{"Stop", [] { Platform().stopService(1); }, 1062, {"service-stop -> fail 1062"}},
        ErrorCase{"Start", [] { Platform().startService(1); }, 1056, {"service-start -> fail 1056"}},
        ErrorCase{"Allocate", [] { Platform().allocate(16); }, 8, {"allocate 16 -> fail"}},
        ErrorCase{"ServiceClose", [] { Platform().closeServiceHandle(1); }, 6, {"service-close"}},
        ErrorCase{"LocalDataFolder",
                  [] {
                    // Left unset on purpose of no check: the failing side returns 0 and writes
                    // nothing, so the line has to show an empty text without reading the buffer.
                    char folder[8];
                    Platform().programDataFolder(folder, sizeof folder);
                  },
                  3, {R"(program-data-dir 8 -> 0 "")"}},
        ErrorCase{"CreateFolder", [] { Platform().createPrivateFolder("C:\\J"); }, 5, {R"(create-private-dir "C:\J" -> fail 5)"}},
        ErrorCase{"CheckFolder", [] { Platform().checkPrivateFolder("C:\\J"); }, 1307,
                  {R"(check-private-dir "C:\J" -> fail 1307)"}},
        ErrorCase{"LocalTime",
                  [] {
                    CalendarTime time{};
                    Platform().localTime(&time);
                  },
                  1, {"local-time -> fail 1"}},
        ErrorCase{"WriteFile", [] { Platform().writeFileDurably("C:\\J\\f", "ab", 2); }, 112,
                  {R"(write-file "C:\J\f" length=2 -> fail 112)"}},
        ErrorCase{"ReadFile",
                  [] {
                    // The failed line gives the size offered, 4, and no length, since nothing was
                    // read.
                    char buffer[4];
                    std::uint32_t length = 0;
                    Platform().readFile("f", buffer, sizeof buffer, &length);
                  },
                  2, {R"(read-file "f" 4 -> fail 2)"}},
        ErrorCase{"RemoveFile", [] { Platform().removeFile("f"); }, 32, {R"(remove-file "f" -> fail 32)"}},
        ErrorCase{"RemoveFolder", [] { Platform().removeFolder("d"); }, 145, {R"(remove-dir "d" -> fail 145)"}},
        ErrorCase{"ListFiles",
                  [] {
                    // The failing side never fills this buffer, so the line may quote no names
                    // from it.
                    char names[4];
                    std::uint32_t length = 0;
                    Platform().listFiles("d", names, sizeof names, &length);
                  },
                  3, {R"(list-files "d" 4 -> fail 3)"}},
        ErrorCase{"Power",
                  [] {
                    PowerStatus status{};
                    Platform().powerStatus(&status);
                  },
                  50, {"power -> fail 50"}},
        // A sleep after a failure leaves the failure's error.
        ErrorCase{"SleepAfterAFailure",
                  [] {
                    // Two lines are written here, and the sink wipes the inner error after the
                    // first. The sleep sets no error of its own, so a layer that read the inner
                    // error afresh after it would find 0 instead of 1056.
                    Platform().startService(1);
                    Platform().sleep(1);
                  },
                  1056, {"service-start -> fail 1056", "sleep 1"}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
