// The firmware image the program carries, the work buffer, the prerequisite
// test for the connection manager, and its service stopped for the run.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t IMAGE_MAGIC = 0xBADFACED;
inline constexpr std::uint32_t IMAGE_HEADER_SIZE = 8;
inline constexpr std::uint32_t IMAGE_MIN_LENGTH = 0x100000;
inline constexpr std::uint32_t IMAGE_MAX_LENGTH = 0x2AFFF8;
inline constexpr std::uint32_t WORK_BUFFER_SIZE = 0x80000;
inline constexpr char FIRMWARE_VERSION_TEXT[] = "5.2.2061052106";
inline constexpr char CONNECTION_SERVICE_NAME[] = "Lumo Access Service (Modems)";

struct FirmwareImageRecord {
  const unsigned char* data;  // inside the program; null until found
  std::uint32_t length;
  std::uint32_t crc;
};

extern FirmwareImageRecord FirmwareImage;
extern unsigned char* WorkBuffer;  // WORK_BUFFER_SIZE bytes while a run holds it

// 0 ready; -1 prerequisite or image missing; -2 no work buffer; -3 image
// length out of bounds. Nothing is held after a negative result.
int PrepareFirmware();
void ReleaseFirmware();

// The image header as it precedes the image in the flash, and as the checksum
// covers it: IMAGE_MAGIC, then the length, little-endian (IMAGE_HEADER_SIZE bytes).
void StoreImageHeader(unsigned char* at, std::uint32_t length);

// Tests only: forget the image and everything held.
void FirmwarePackageResetForTests();
