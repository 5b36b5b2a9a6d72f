#include "device/driver_channel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "device/byte_order.h"
#include "platform/platform.h"
#include "ui/notification_sinks.h"

namespace {

DeviceHandle g_device = INVALID_DEVICE_HANDLE;
std::uint64_t g_requestsSent = 0;

// The latest short reads' times, a ring.
constexpr std::size_t TIMED_READS = 128;
std::uint64_t g_readTimesUs[TIMED_READS];
// Counts all timed reads, not the filled slots: the slot is this number modulo 128, so the 130th
// read overwrites slot 1.
std::size_t g_readsTimed = 0;

// The record every block write sends, piece by piece: address, pass-through
// word, data, and four bytes the driver counts in the stated length.
struct BlockWriteRecord {
  unsigned char bytes[8 + BLOCK_WRITE_PIECE + 4];
};
BlockWriteRecord BlockWriteRequest;

bool Send(std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
          std::uint32_t outLength) {
  ++g_requestsSent;
  // Longer reads would distort the short-read figure, so they are left out; failed short reads are
  // timed like successful ones.
  const bool timed = code == IOCTL_READ && inLength <= MEMORY_READ_PIECE;
  const std::uint64_t before = timed ? Platform().monotonicMicroseconds() : 0;
  const bool ok = Platform().deviceIoControl(g_device, code, in, inLength, out, outLength);
  if (timed) {
    const std::uint64_t after = Platform().monotonicMicroseconds();
    // A clock that stepped back gives 0 here, where the unsigned difference would wrap to a huge
    // time.
    g_readTimesUs[g_readsTimed++ % TIMED_READS] = after > before ? after - before : 0;
  }
  return ok;
}

int SendAccessRequest(std::uint32_t code) {
  const unsigned char zero[4] = {0, 0, 0, 0};
  if (Send(code, zero, sizeof zero, nullptr, 0)) return 1;
  LogMessage("\r\nОШИБКА: %d IOCTL: %d\r\n", static_cast<int>(code),
             static_cast<int>(Platform().lastError()));
  return 0;
}

}  // namespace

int OpenDevice() {
  // The old handle is overwritten, so an open device has to be closed before this is called again.
  g_device = Platform().openDevice(DEVICE_PATH);
  return g_device != INVALID_DEVICE_HANDLE ? 0 : -1;
}

void CloseDevice() {
  if (g_device == INVALID_DEVICE_HANDLE) return;
  Platform().closeDevice(g_device);
  g_device = INVALID_DEVICE_HANDLE;
}

std::uint32_t ReadRegister(std::uint32_t address, int* result) {
  unsigned char in[4];
  unsigned char out[4];
  StoreLittle(in, address);
  // Filled beforehand so that a failed request which leaves the buffer alone returns
  // FAILED_READ_VALUE; a register may hold that value too, so only result tells the cases apart.
  StoreLittle(out, FAILED_READ_VALUE);
  const bool sent = Send(IOCTL_READ, in, sizeof in, out, sizeof out);
  if (!sent) LogMessage("\r\nОШИБКА: IOCTL FAILURE READ %x\r\n", address);
  if (result != nullptr) *result = sent ? 1 : 0;
  return LoadLittle(out);
}

int WriteRegister(std::uint32_t address, std::uint32_t value) {
  unsigned char in[8];
  StoreLittle(in, value);  // the value comes first
  StoreLittle(in + 4, address);
  if (Send(IOCTL_WRITE, in, sizeof in, nullptr, 0)) return 1;
  LogMessage("\r\nОШИБКА: IOCTL FAILURE WRITE %x\r\n", address);
  return 0;
}

int WriteBlock(const void* source, std::uint32_t address, std::uint32_t length, std::uint32_t word) {
  const auto* from = static_cast<const unsigned char*>(source);
  unsigned char* record = BlockWriteRequest.bytes;
  StoreLittle(record, address);
  StoreLittle(record + 4, word);
  int result = 1;
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t piece = length - done < BLOCK_WRITE_PIECE ? length - done : BLOCK_WRITE_PIECE;
    std::memcpy(record + 8, from + done, piece);
    // The driver counts four bytes after the data; send zeros there rather
    // than what a longer earlier piece left behind.
    std::memset(record + 8 + piece, 0, 4);
    // The 12 extra bytes are the address, the word and the four trailing zeros: a 10-byte piece is
    // sent as 22 bytes. A failed piece does not stop the loop, but it makes the whole result 0.
    if (!Send(IOCTL_WRITE_BLOCK, record, piece + 12, nullptr, 0)) {
      LogMessage("\r\nОШИБКА: IOCTL FAILURE WRITE %x\r\n", address);
      result = 0;
    }
    done += piece;
    StoreLittle(record, address + done);
  }
  return result;
}

int ReadBlock(std::uint32_t address, void* buffer, std::uint32_t length, bool swap) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // The buffer serves as request and answer, so it needs room for the four address bytes even when
  // length is smaller, and its old contents are lost.
  StoreLittle(bytes, address);
  if (!Send(IOCTL_READ, bytes, length, bytes, length)) {
    LogMessage("\r\nОШИБКА: IOCTL FAILURE READ %x \r\n", address);
    return 0;
  }
  if (swap) SwapWords(bytes, length);
  return 1;
}

int ReadMemory(std::uint32_t address, void* buffer, std::uint32_t length, bool swap) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t piece = length - done < MEMORY_READ_PIECE ? length - done : MEMORY_READ_PIECE;
    // The first failure ends the read, leaving the earlier pieces in the buffer; a zero length
    // sends nothing and succeeds.
    if (ReadBlock(address + done, bytes + done, piece, swap) == 0) {
      LogMessage("\r\nОШИБКА: bulk read failed\r\n");
      return 0;
    }
    done += piece;
  }
  return 1;
}

void SwapWords(void* buffer, std::uint32_t length) {
  if constexpr (std::endian::native == std::endian::big) return;  // ntohl changes nothing there
  auto* bytes = static_cast<unsigned char*>(buffer);
  // Bytes 11 22 33 44 become 44 33 22 11. An incomplete word at the end stays as it is: with
  // length 10, bytes 8 and 9 are not touched.
  for (std::uint32_t i = 0; i + 4 <= length; i += 4) {
    const unsigned char b0 = bytes[i], b1 = bytes[i + 1];
    bytes[i] = bytes[i + 3];
    bytes[i + 1] = bytes[i + 2];
    bytes[i + 2] = b1;
    bytes[i + 3] = b0;
  }
}

int BeginChipAccess() { return SendAccessRequest(IOCTL_BEGIN_ACCESS); }

int EndChipAccess() { return SendAccessRequest(IOCTL_END_ACCESS); }

std::uint64_t DriverRequestsSent() { return g_requestsSent; }

int ShortReadMicroseconds(double* microseconds) {
  const std::size_t count = std::min(g_readsTimed, TIMED_READS);
  if (count == 0) return 0;
  std::uint64_t sorted[TIMED_READS];
  // Sorting works on a copy because the ring's order decides which time is overwritten next.
  std::copy(g_readTimesUs, g_readTimesUs + count, sorted);
  std::sort(sorted, sorted + count);
  // Averages the middle half, so that a few stalled reads do not shift the result: of 10 times,
  // sorted places 2 to 7 count. Below four times nothing is cut, and the divisor is never zero.
  const std::size_t first = count / 4;
  const std::size_t last = count - count / 4;
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += sorted[i];
  *microseconds = static_cast<double>(sum) / static_cast<double>(last - first);
  return 1;
}

void DriverChannelResetForTests() {
  g_device = INVALID_DEVICE_HANDLE;
  // Zeroing the count is enough to forget the old times, since only slots below it are read.
  g_readsTimed = 0;
  std::memset(&BlockWriteRequest, 0, sizeof BlockWriteRequest);
}
