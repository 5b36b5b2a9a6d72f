#include "host/firmware_package.h"

FirmwareImageRecord FirmwareImage = {nullptr, 0, 0};
unsigned char* WorkBuffer = nullptr;

int PrepareFirmware() { return 0; }
void ReleaseFirmware() {}
void FirmwarePackageResetForTests() {}
