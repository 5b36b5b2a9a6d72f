#include "host/firmware_package.h"

#include <cstdio>
#include <cstring>

#include "host/checksum.h"
#include "host/service_control.h"
#include "platform/platform.h"
#include "ui/notification_sinks.h"

FirmwareImageRecord FirmwareImage = {nullptr, 0, 0};
unsigned char* WorkBuffer = nullptr;

namespace {

constexpr std::uint32_t PATH_BUFFER_SIZE = 260;
constexpr std::uint32_t PATH_CAPACITY = PATH_BUFFER_SIZE - 1;

std::uint32_t g_imageSize = 0;  // the resource's size, from the first successful lookup
ServiceController* g_serviceController = nullptr;

void FindImageOnce() {
  if (FirmwareImage.data != nullptr) return;
  const unsigned char* data = nullptr;
  std::uint32_t size = 0;
  if (!Platform().findImage(&data, &size) || data == nullptr) return;
  FirmwareImage.data = data;
  g_imageSize = size;
}

// A directory that does not fit, or a failed query, leaves an empty text: the
// buffer is zeroed first, and the query writes nothing then.
void QueryDirectory(std::uint32_t (*query)(char*, std::uint32_t), char (&buffer)[PATH_BUFFER_SIZE]) {
  std::memset(buffer, 0, sizeof buffer);
  query(buffer, PATH_CAPACITY);
  buffer[PATH_CAPACITY] = '\0';
}

// The path is cut at PATH_CAPACITY characters when it is longer.
bool DriverFileUnder(const char* directory, const char* tail) {
  char path[PATH_BUFFER_SIZE];
  std::memset(path, 0, sizeof path);
  std::snprintf(path, sizeof path, "%s%s", directory, tail);
  path[PATH_CAPACITY] = '\0';
  return Platform().fileReadable(path);
}

// The connection manager installs its driver file in the native system
// directory; a 32-bit program on 64-bit Windows sees that one only through the
// Sysnative alias, and the system directory it is given is the 32-bit one.
bool ConnectionManagerInstalled() {
  char windowsDirectory[PATH_BUFFER_SIZE];
  char systemDirectory[PATH_BUFFER_SIZE];
  QueryDirectory(Platform().windowsDirectory, windowsDirectory);
  QueryDirectory(Platform().systemDirectory, systemDirectory);
  return DriverFileUnder(windowsDirectory, "\\Sysnative\\drivers\\macxvi200.bin") ||
         DriverFileUnder(systemDirectory, "\\drivers\\macxvi200.bin");
}

void StopConnectionService() {
  g_serviceController = OpenServiceController(CONNECTION_SERVICE_NAME);
  if (g_serviceController == nullptr) {
    LogMessage("ВНИМАНИЕ! не удалось остановить службу \"Lumo Access Service (Modems)\"\r\n");
    return;
  }
  StopNamedService(g_serviceController);
}

// The verifier recomputes this over what it reads back from flash: the image,
// then the header that precedes it there.
void ChecksumImageAndHeader() {
  std::uint32_t crc = CRC_START;
  std::uint32_t count = 0;
  for (; count < g_imageSize; ++count) crc = Crc32Update(crc, FirmwareImage.data[count]);
  FirmwareImage.length = count;
  StoreImageHeader(WorkBuffer, FirmwareImage.length);
  FirmwareImage.crc = Crc32UpdateBlock(crc, WorkBuffer, IMAGE_HEADER_SIZE);
}

}  // namespace

int PrepareFirmware() {
  FindImageOnce();
  if (!ConnectionManagerInstalled()) {
    LogMessage(
        "\r\nОШИБКА: не удалось обнаружить актуальное программное обеспечение Lumo Access. "
        "Вставьте модем Lumo Tarvel в компьютер и установите программу Lumo Access. "
        "После этого перезапустите программу обновления модема.");
    return -1;
  }
  if (FirmwareImage.data == nullptr) {
    LogMessage("\r\nОШИБКА: приложение повреждено, невозможно распаковать прошивку.");
    return -1;
  }
  WorkBuffer = static_cast<unsigned char*>(Platform().allocate(WORK_BUFFER_SIZE));
  if (WorkBuffer == nullptr) {
    LogMessage("\r\nОШИБКА: выделение памяти, размер: %d\r\n", static_cast<int>(WORK_BUFFER_SIZE));
    ReleaseFirmware();
    return -2;
  }
  // Stopped before the length test: a rejected image still restarts it below.
  StopConnectionService();
  ChecksumImageAndHeader();
  LogMessage("Используем прошивку: версия: %s, контрольная сумма: 0x%08x\r\n", FIRMWARE_VERSION_TEXT,
             static_cast<unsigned>(FirmwareImage.crc));
  if (FirmwareImage.length < IMAGE_MIN_LENGTH || FirmwareImage.length > IMAGE_MAX_LENGTH) {
    LogMessage("\r\nОШИБКА: недопустимый файл прошивки\r\n");
    ReleaseFirmware();
    return -3;
  }
  return 0;
}

void StoreImageHeader(unsigned char* at, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(IMAGE_MAGIC >> (8 * i));
    at[4 + i] = static_cast<unsigned char>(length >> (8 * i));
  }
}

void ReleaseFirmware() {
  if (WorkBuffer != nullptr) {
    Platform().release(WorkBuffer);
    WorkBuffer = nullptr;
  }
  if (g_serviceController != nullptr) {
    StartNamedService(g_serviceController);
    CloseServiceController(g_serviceController);
    g_serviceController = nullptr;
  }
}

void FirmwarePackageResetForTests() {
  Platform().release(WorkBuffer);
  WorkBuffer = nullptr;
  CloseServiceController(g_serviceController);
  g_serviceController = nullptr;
  FirmwareImage = {nullptr, 0, 0};
  g_imageSize = 0;
}
