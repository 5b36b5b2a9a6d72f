// The trace layer writes one stable line per seam call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace_platform.h"
#include "support/sim_fixture.h"

namespace {

void Collect(const char* line, void* lines) {
  static_cast<std::vector<std::string>*>(lines)->emplace_back(line);
}

class TracePlatformTest : public SimFixture {
 protected:
  TracePlatformTest() { TracePlatformInstall(Collect, &lines); }
  ~TracePlatformTest() override { TracePlatformRemove(); }
  std::vector<std::string> lines;
};

TEST_F(TracePlatformTest, DeviceCalls) {
  world->driver.SetOpenError(2);
  Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
  world->driver.SetOpenError(0);
  const DeviceHandle h = Platform().openDevice("\\\\.\\\\BcmPcmciaCard");
  const std::uint32_t address = 0xAF003048;
  std::uint32_t out = 0;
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

TEST_F(TracePlatformTest, HostCalls) {
  world->host.image = std::vector<std::uint8_t>(3, 0);
  world->host.services["Svc"] = {};
  world->host.AddFile("C:\\WINDOWS\\system32\\drivers\\macxvi200.bin");
  const unsigned char* data = nullptr;
  std::uint32_t length = 0;
  Platform().findImage(&data, &length);
  char directory[260];
  Platform().systemDirectory(directory, 259);
  Platform().windowsDirectory(directory, 4);
  Platform().fileReadable("C:\\WINDOWS\\system32\\drivers\\macxvi200.bin");
  Platform().fileReadable("C:\\\"x\xe9");
  Platform().release(Platform().allocate(16));
  const ServiceHandle manager = Platform().openServiceManager();
  const ServiceHandle service = Platform().openService(manager, "Svc");
  Platform().stopService(service);
  Platform().stopService(service);
  Platform().startService(service);
  Platform().startService(service);
  Platform().closeServiceHandle(service);
  Platform().openService(manager, "Other");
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

// A clock read changes nothing and its value differs from run to run: it
// passes through without a line.
TEST_F(TracePlatformTest, TheClockPassesThroughWithoutALine) {
  Platform().sleep(7);
  EXPECT_EQ(Platform().monotonicMicroseconds(), 7000u);
  EXPECT_EQ(lines, (std::vector<std::string>{"sleep 7"}));
}

}  // namespace
