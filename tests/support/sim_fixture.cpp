#include "support/sim_fixture.h"

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/flash_geometry.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"

namespace {

constexpr std::uint32_t kLeftFailure = 31;
std::uint32_t g_leavingAddress = 0;
std::uint32_t g_leavingValue = 0;
bool g_lastFailedHere = false;

std::uint32_t LittleWord(const void* bytes) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool LeavingDeviceIoControl(DeviceHandle device, std::uint32_t code, const void* in, std::uint32_t inLength,
                            void* out, std::uint32_t outLength) {
  const bool ok = PlatformLinkedSide().deviceIoControl(device, code, in, inLength, out, outLength);
  // The real request runs first, so the simulator sees it as usual. The flag is set anew on each
  // request, so an error 31 lasts only until the next one.
  g_lastFailedHere = ok && code == IOCTL_READ && inLength == 4 && outLength == 4 && LittleWord(in) == g_leavingAddress;
  if (!g_lastFailedHere) return ok;
  auto* word = static_cast<unsigned char*>(out);
  // Low byte first, matching LittleWord: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(g_leavingValue >> (8 * i));
  return false;
}

std::uint32_t LeavingLastError() {
  return g_lastFailedHere ? kLeftFailure : PlatformLinkedSide().lastError();
}

}  // namespace

void FailWordReadsLeaving(std::uint32_t address, std::uint32_t value) {
  // Static, because PlatformInstall is handed its address and the table is used after this
  // function returns.
  static PlatformApi table;
  table = PlatformLinkedSide();
  table.deviceIoControl = LeavingDeviceIoControl;
  table.lastError = LeavingLastError;
  g_leavingAddress = address;
  g_leavingValue = value;
  g_lastFailedHere = false;
  PlatformInstall(&table);
}

std::int32_t RecordingDialog::ProgressPosition() const {
  std::int32_t position = 0;
  // Replays the posts in order. A step adds one whatever its value: reset 31, step, step gives 2,
  // and set 10 then step gives 11.
  for (const auto& post : progress) {
    if (post.kind == PROGRESS_RESET) position = 0;
    if (post.kind == PROGRESS_SET) position = post.value;
    if (post.kind == PROGRESS_STEP) ++position;
  }
  return position;
}

std::int32_t RecordingDialog::ProgressRange() const {
  std::int32_t range = -1;
  for (const auto& post : progress)
    if (post.kind == PROGRESS_RESET) range = post.value;
  return range;
}

SimFixture::SimFixture() : world(std::make_unique<sim::Simulator>()) {
  PlatformInstall(nullptr);
  SimPlatformAttach(world.get());
  DriverChannelResetForTests();
  FlashGeometryResetForTests();
  FirmwarePackageResetForTests();
  ForgetAgentRelease();
  g_pMainDialog = &dialog;
}

SimFixture::~SimFixture() {
  // The dialog goes first, so closing the device logs nothing into it; the world is detached last,
  // because CloseDevice still needs it.
  g_pMainDialog = nullptr;
  CloseDevice();
  FirmwarePackageResetForTests();
  SimPlatformAttach(nullptr);
}

void SimFixture::OpenWithAccess() {
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for fatal
  // failures.
  ASSERT_EQ(OpenDevice(), 0);
  ASSERT_EQ(BeginChipAccess(), 1);
}

int SimFixture::LogCount(const std::string& text) const {
  // Counts lines, not occurrences: a line holding the text twice adds one.
  int count = 0;
  for (const auto& line : dialog.lines)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

std::string Hex(const void* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // High half first, so byte 0xCE becomes "ce".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}
