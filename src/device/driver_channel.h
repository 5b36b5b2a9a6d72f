// The channel to the modem driver: the device file and its five requests.
// Results: 1 success, 0 failure (OpenDevice: 0 open, -1 not). Every failed
// request is logged here, once; nothing is retried. Most callers of the word
// requests go on whatever happened and ignore the result; the few that must
// not act on a failed request consult it.
#pragma once

#include <cstdint>

inline constexpr char DEVICE_PATH[] = "\\\\.\\\\BcmPcmciaCard";  // two backslashes after the dot

inline constexpr std::uint32_t IOCTL_READ = 0x222160;          // CTL_CODE(0x22, 0x858, 0, 0)
inline constexpr std::uint32_t IOCTL_WRITE = 0x22215C;         // CTL_CODE(0x22, 0x857, 0, 0)
inline constexpr std::uint32_t IOCTL_WRITE_BLOCK = 0x22242C;   // CTL_CODE(0x22, 0x90B, 0, 0)
inline constexpr std::uint32_t IOCTL_BEGIN_ACCESS = 0x222430;  // CTL_CODE(0x22, 0x90C, 0, 0)
inline constexpr std::uint32_t IOCTL_END_ACCESS = 0x222434;    // CTL_CODE(0x22, 0x90D, 0, 0)

inline constexpr std::uint32_t BLOCK_WRITE_PIECE = 4084;  // data bytes per write request
inline constexpr std::uint32_t MEMORY_READ_PIECE = 16;    // bytes per ReadMemory request
inline constexpr std::uint32_t FAILED_READ_VALUE = 0xDEADBEAF;

int OpenDevice();
void CloseDevice();
// The device word at address. A failed request leaves FAILED_READ_VALUE,
// unless the driver wrote the word; only result, when given, tells a failure
// apart from a word that holds that value (1 read, 0 failed).
std::uint32_t ReadRegister(std::uint32_t address, int* result = nullptr);
int WriteRegister(std::uint32_t address, std::uint32_t value);
int WriteBlock(const void* source, std::uint32_t address, std::uint32_t length, std::uint32_t word);
int ReadBlock(std::uint32_t address, void* buffer, std::uint32_t length, bool swap);
int ReadMemory(std::uint32_t address, void* buffer, std::uint32_t length, bool swap);
void SwapWords(void* buffer, std::uint32_t length);
int BeginChipAccess();
int EndChipAccess();

// Requests sent since the program started, failed ones included; callers
// take differences (the time estimate weighs the time they take).
std::uint64_t DriverRequestsSent();

// The time a short read request (a word, or the 16 bytes of a flash read)
// takes the driver, from the latest such requests: the mean of their middle
// half, robust to the odd request that waited for the scheduler. 1 with the
// time in microseconds, 0 while none has been timed. A flash read-back is
// made of nothing else, so this is what predicts its length.
int ShortReadMicroseconds(double* microseconds);

// Tests only: forget the handle, the timed reads, and clear the block-write
// record.
void DriverChannelResetForTests();
