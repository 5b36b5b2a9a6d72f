// The driver's trace and its clock paced by the program's pauses: a whole
// update by the engine, once against the simulator as the console runner has
// it (virtual time, the seam's trace) and once against the driver's model as
// the kernel driver hosts it (its clock advanced by the pauses the program
// prescribes, its own trace). The device lines of the two traces (open, every
// request with its input, output and outcome, close) must be the same, line
// for line: what the end-to-end run shows for the shipped program, here for
// every scenario a driver can play. A block read's input past its address is
// whatever the program's buffer held (the driver reads only the address), so
// it is left out of the comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/driver_channel.h"
#include "driver_core.h"
#include "driver_protocol.h"
#include "engine/agent_protocol.h"
#include "engine/flash_geometry.h"
#include "engine/update_procedure.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/trace_platform.h"
#include "scenarios.h"
#include "simulator.h"

namespace {

std::uint64_t g_nowUs = 0;
std::uint64_t FakeNow() { return g_nowUs; }

driver::DriverCore* g_core = nullptr;
std::uint32_t g_lastError = 0;

DeviceHandle CoreOpen(const char*) {
  std::uint32_t error = 0;
  const std::uintptr_t handle = g_core->Open(error);
  g_lastError = driver::ErrorReadBack(error);
  return handle != 0 ? handle : INVALID_DEVICE_HANDLE;
}

bool CoreControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
                 std::uint32_t outLength) {
  // The kernel hands the driver one buffer with the input in it.
  std::vector<std::uint8_t> buffer(inLength > outLength ? inLength : outLength);
  if (inLength != 0) std::copy_n(static_cast<const std::uint8_t*>(in), inLength, buffer.begin());
  const std::uint32_t error = g_core->Control(device, code, buffer.data(), inLength, buffer.data(), outLength);
  g_lastError = driver::ErrorReadBack(error);
  if (error == 0 && outLength != 0) std::copy_n(buffer.begin(), outLength, static_cast<std::uint8_t*>(out));
  return error == 0;
}

void CoreClose(DeviceHandle device) { g_core->Close(device); }
std::uint32_t CoreLastError() { return g_lastError; }
// The program's sleeps take real time; the paced clock must not need it.
void RealSleep(std::uint32_t milliseconds) { g_nowUs += 1000ull * milliseconds + 37; }

// The program's own files are the simulated host's; the error of such a call
// is read where the driver's is (a large-sector update reads the error of
// the listing of a folder it has not made yet).
template <typename Entry>
struct HostEntry;
template <typename R, typename... A>
struct HostEntry<R (*PlatformApi::*)(A...)> {
  template <R (*PlatformApi::*E)(A...)>
  static R Call(A... arguments) {
    const R result = (SimPlatformApi().*E)(arguments...);
    g_lastError = SimPlatformApi().lastError();
    return result;
  }
};
template <auto E>
constexpr auto HostCall = HostEntry<decltype(E)>::template Call<E>;

void ResetEngine() {
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  StartAgentSession();
}

void CollectDeviceLines(const char* line, void* text) {
  const std::string l = line;
  if (l.rfind("open ", 0) == 0 || l.rfind("ioctl ", 0) == 0 || l == "close")
    *static_cast<std::string*>(text) += l + "\n";
}

// The device lines of the seam's trace of an update against the simulator.
std::string SeamTrace(const std::string& scenario) {
  sim::Simulator world;
  sim::SetUpStandardHost(world, sim::ShortImage());
  EXPECT_TRUE(sim::ApplyScenario(scenario, world));
  ResetEngine();
  PlatformInstall(nullptr);
  SimPlatformAttach(&world);
  std::string text;
  TracePlatformInstall(CollectDeviceLines, &text);
  RunUpdate();
  TracePlatformRemove();
  SimPlatformAttach(nullptr);
  ResetEngine();
  return text;
}

// The driver model's own trace of the same update, its clock paced.
std::string DriverTrace(const std::string& scenario) {
  sim::Simulator host;  // the host around the program; the modem is the driver's
  sim::SetUpStandardHost(host, sim::ShortImage());
  driver::DriverCore core(FakeNow);
  driver::Settings settings;
  settings.scenario = scenario;
  settings.pacedByPauses = true;
  settings.trace = true;
  std::string reason;
  EXPECT_TRUE(core.Start(settings, reason)) << reason;
  g_core = &core;
  PlatformApi table = SimPlatformApi();
  table.openDevice = CoreOpen;
  table.deviceIoControl = CoreControl;
  table.closeDevice = CoreClose;
  table.lastError = CoreLastError;
  table.sleep = RealSleep;
  table.programDataFolder = HostCall<&PlatformApi::programDataFolder>;
  table.createPrivateFolder = HostCall<&PlatformApi::createPrivateFolder>;
  table.checkPrivateFolder = HostCall<&PlatformApi::checkPrivateFolder>;
  table.localTime = HostCall<&PlatformApi::localTime>;
  table.writeFileDurably = HostCall<&PlatformApi::writeFileDurably>;
  table.readFile = HostCall<&PlatformApi::readFile>;
  table.removeFile = HostCall<&PlatformApi::removeFile>;
  table.removeFolder = HostCall<&PlatformApi::removeFolder>;
  table.listFiles = HostCall<&PlatformApi::listFiles>;
  ResetEngine();
  SimPlatformAttach(&host);
  PlatformInstall(&table);
  RunUpdate();
  PlatformInstall(nullptr);
  SimPlatformAttach(nullptr);
  ResetEngine();
  g_core = nullptr;
  return core.TakeTrace();
}

// The line with a block read's input cut after its address.
std::string Compared(std::string line) {
  const std::string read = "ioctl 00222160 in=";
  const std::size_t address = read.size() + 8;
  const std::size_t end = line.find(' ', read.size());
  if (line.rfind(read, 0) == 0 && end != std::string::npos && end > address) line.replace(address, end - address, "*");
  return line;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(Compared(text.substr(from, at - from)));
  return lines;
}

// Every scenario whose device opens, from the table.
class PacedDriverTrace : public ::testing::TestWithParam<std::string> {};

TEST_P(PacedDriverTrace, HoldsTheConsoleRunsRequestsLineForLine) {
  g_nowUs = 13'000'000'000'000'000ull;
  const std::vector<std::string> seam = Lines(SeamTrace(GetParam()));
  const std::vector<std::string> traced = Lines(DriverTrace(GetParam()));
  ASSERT_GT(seam.size(), 2u);
  EXPECT_EQ(traced.size(), seam.size());
  for (std::size_t i = 0; i < seam.size() && i < traced.size(); ++i) {
    ASSERT_TRUE(traced[i] == seam[i]) << "line " << i + 1 << " of " << seam.size() << "\n  console: "
                                      << seam[i].substr(0, 160) << "\n  driver:  " << traced[i].substr(0, 160);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PacedDriverTrace,
                         ::testing::ValuesIn(sim::OpeningScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Without the trace setting the driver keeps no lines.
TEST(DriverTrace, IsKeptOnlyOnRequest) {
  driver::DriverCore core(FakeNow);
  std::string reason;
  ASSERT_TRUE(core.Start(driver::Settings{}, reason)) << reason;
  std::uint32_t error = 0;
  const std::uintptr_t handle = core.Open(error);
  std::uint32_t zero = 0;
  core.Control(handle, 0x222430, &zero, 4, nullptr, 0);
  core.Close(handle);
  EXPECT_EQ(core.PendingTraceBytes(), 0u);
  EXPECT_EQ(core.TakeTrace(), "");
}

}  // namespace
