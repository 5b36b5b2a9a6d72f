#include "support/sim_fixture.h"

#include "device/driver_channel.h"
#include "engine/flash_geometry.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"

std::int32_t RecordingDialog::ProgressPosition() const {
  std::int32_t position = 0;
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
  g_pMainDialog = &dialog;
}

SimFixture::~SimFixture() {
  g_pMainDialog = nullptr;
  CloseDevice();
  FirmwarePackageResetForTests();
  SimPlatformAttach(nullptr);
}

void SimFixture::OpenWithAccess() {
  ASSERT_EQ(OpenDevice(), 0);
  ASSERT_EQ(BeginChipAccess(), 1);
}

int SimFixture::LogCount(const std::string& text) const {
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
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}
