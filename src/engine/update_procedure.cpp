#include "engine/update_procedure.h"

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "engine/time_estimate.h"
#include "host/firmware_package.h"
#include "platform/platform.h"
#include "ui/notification_sinks.h"

namespace {

constexpr int FIRMWARE_NOT_PREPARED = 50;

void LogOpenError(std::uint32_t error) {
  switch (error) {
    case 2:
      LogMessage("\r\nОШИБКА: не удалось обнаружить устройство. Вставьте модем Lumo Tarvel в компьютер.\r\n");
      break;
    case 5:
      LogMessage("\r\nОШИБКА: устройство используется другим приложением. Закройте все приложения, использующие модем, затем повторите попытку\r\n");
      break;
    case 50:
      LogMessage("\r\nОШИБКА: неподдерживаемая версия драйвера.\r\n");
      break;
    default:
      LogMessage("\r\nОШИБКА: неизвестная ошибка. (код %d)\r\n", static_cast<int>(error));
      break;
  }
}

// The stages that need chip access; the caller ends it afterwards.
void UpdateWithChipAccess() {
  if (DiscoverFlashGeometry() != 0) return;
  PrepareChip();
  if (LoadFlashAgent() == 0) return;
  if (WriteImage() != 0) return;
  VerifyImage();
}

int RunStages() {
  PostProgressReset(1);
  if (PrepareFirmware() < 0) return FIRMWARE_NOT_PREPARED;
  if (OpenDevice() != 0) {
    const std::uint32_t error = Platform().lastError();  // read before anything else can change it
    LogOpenError(error);
    ReleaseFirmware();
    return static_cast<int>(error);
  }
  if (BeginChipAccess() != 0) {
    UpdateWithChipAccess();
    EndChipAccess();
  }
  CloseDevice();
  ReleaseFirmware();
  return 0;
}

}  // namespace

int RunUpdate() {
  EstimateRunStarts();
  const int result = RunStages();
  EstimateRunEnds();
  return result;
}
