#include "engine/update_procedure.h"

#include "device/driver_channel.h"
#include "engine/agent_download.h"
#include "engine/flash_access.h"
#include "engine/flash_geometry.h"
#include "engine/image_verifier.h"
#include "engine/image_writer.h"
#include "engine/preserved_block.h"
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

// The last line of a run that erased or programmed the flash and did not
// update the modem: the modem is left neither as it was nor updated, and only
// the user can get it going again (a crashed agent stays in the modem's
// memory until it loses power). The next run finds the preserved block's
// journal only on this computer. A run whose agent download could not
// release the modem's processor ends with it too: the processor stays held
// until the modem loses power.
constexpr char RETRY_ADVICE[] =
    "Внимание! Обновление модема не завершено. Отключите модем от компьютера, затем подключите снова и "
    "запустите программу обновления модема еще раз на этом компьютере.\r\n";

// The stages that need chip access; the caller ends it afterwards. True
// when the modem was updated.
bool UpdateWithChipAccess() {
  if (DiscoverFlashGeometry() != 0) return false;
  PrepareChip();
  if (LoadFlashAgent() == 0) return false;
  const int written = WriteImage();
  // Told before the verdict, whatever it is: the user chose it, and it is
  // what became of the modem's own data.
  if (PreservedBlockGivenUp() && FlashTouched())
    LogMessage("Внимание! Прежнее содержимое служебных данных модема утеряно: по ответу \"Да\" прошивка "
               "записана без них.\r\n");
  if (written != 0) return false;
  return VerifyImage() != 0;
}

int RunStages() {
  ForgetFlashTouched();
  ForgetPreservedBlock();
  ForgetAgentRelease();
  PostProgressReset(1);
  if (PrepareFirmware() < 0) return FIRMWARE_NOT_PREPARED;
  if (OpenDevice() != 0) {
    const std::uint32_t error = Platform().lastError();  // read before anything else can change it
    LogOpenError(error);
    ReleaseFirmware();
    return static_cast<int>(error);
  }
  bool updated = false;
  if (BeginChipAccess() != 0) {
    updated = UpdateWithChipAccess();
    EndChipAccess();
  }
  CloseDevice();
  ReleaseFirmware();
  if ((FlashTouched() || AgentReleaseFailed()) && !updated) LogMessage(RETRY_ADVICE);
  return 0;
}

}  // namespace

int RunUpdate() {
  EstimateRunStarts();
  const int result = RunStages();
  EstimateRunEnds();
  return result;
}
