#include "driver_front.h"

#include <cstring>

#include "device/byte_order.h"

namespace sim {

namespace {

bool IsDevicePath(const char* path) {
  // Windows takes the doubled backslash after the dot as a single one.
  return path != nullptr &&
         (std::strcmp(path, DEVICE_PATH) == 0 || std::strcmp(path, "\\\\.\\BcmPcmciaCard") == 0);
}

}  // namespace

// The checks run in order, so a wrong path wins over a configured open error, and that wins over a
// device already open. On failure handle is left untouched.
bool DriverFront::Open(const char* path, std::uintptr_t& handle, std::uint32_t& error) {
  if (!IsDevicePath(path)) {
    error = ERROR_FILE_NOT_FOUND_CODE;
  } else if (openError_ != 0) {
    error = openError_;
  } else if (open_) {
    error = ERROR_ACCESS_DENIED_CODE;  // opened with share mode 0 already
  } else {
    open_ = true;
    handle_ = handle = nextHandle_;
    // Each open gets a new number (0x100, then 0x104), so a handle kept from an earlier open is
    // refused by Close and Control.
    nextHandle_ += 4;
    ++opens_;
    return true;
  }
  return false;
}

bool DriverFront::Close(std::uintptr_t handle, std::uint32_t& error) {
  if (!open_ || handle != handle_) {
    ++badCloses_;
    error = ERROR_INVALID_HANDLE_CODE;
    return false;
  }
  open_ = false;
  ++closes_;
  return true;
}

// The open and close counters, the configured open error, the request cost and nextHandle_
// survive, so a handle from before the replug does not match the next open.
void DriverFront::Replug() {
  open_ = false;
  accessBegun_ = false;
  faults_.Clear();
  requests_.clear();
  requestCount_ = 0;
}

std::uint32_t DriverFront::Decode(std::uint32_t code, const std::uint8_t* in,
                                  std::uint32_t inLength, std::uint32_t outLength,
                                  RequestInfo& info) const {
  // A request refused below for its lengths or its code keeps these values and is logged as Other
  // at address 0.
  info.kind = RequestKind::Other;
  info.address = 0;
  info.length = 0;
  switch (code) {
    case IOCTL_READ_CODE:
      // The length checks come before LoadLittle, so it reads only bytes that Control has copied.
      // A break leads to the invalid parameter code after the switch.
      if (inLength < 4 || inLength > MAX_REQUEST_BYTES || outLength != inLength) break;
      info.kind = inLength == 4 ? RequestKind::ReadWord : RequestKind::ReadBlock;
      info.address = LoadLittle(in);
      info.length = inLength;
      return 0;
    case IOCTL_WRITE_CODE:
      if (inLength != 8 || outLength != 0) break;
      info.kind = RequestKind::WriteWord;
      // A word write carries the value in bytes 0-3 and the address in bytes 4-7; the other
      // requests with an address have it first.
      info.address = LoadLittle(in + 4);
      info.length = 4;
      return 0;
    case IOCTL_WRITE_BLOCK_CODE:
      if (inLength < 12 || inLength > MAX_REQUEST_BYTES || outLength != 0) break;
      info.kind = RequestKind::WriteBlock;
      info.address = LoadLittle(in);
      // An input of 268 bytes carries 256 data bytes, and the minimum of 12 carries none.
      info.length = inLength - 12;  // head of 8 bytes, then data, then 4 spare bytes
      return 0;
    case IOCTL_BEGIN_ACCESS_CODE:
    case IOCTL_END_ACCESS_CODE:
      if (inLength != 4 || outLength != 0 || LoadLittle(in) != 0) break;
      info.kind = code == IOCTL_BEGIN_ACCESS_CODE ? RequestKind::BeginAccess : RequestKind::EndAccess;
      return 0;
    default:
      return ERROR_INVALID_FUNCTION_CODE;
  }
  return ERROR_INVALID_PARAMETER_CODE;
}

std::uint32_t DriverFront::ReadInto(const RequestInfo& info, std::uint8_t* out,
                                    std::uint32_t& value) {
  std::uint8_t bytes[MAX_REQUEST_BYTES];
  if (!space_.ReadBytes(info.address, bytes, info.length)) return ERROR_GEN_FAILURE_CODE;
  // Flips are applied before the byte swap, so their addresses count bytes in device order.
  faults_.ApplyReadFlips(info, bytes);
  // The device's big-endian words are delivered as host-order (little-endian)
  // values; a tail shorter than a word is passed on as it stands.
  const std::uint32_t words = info.length / 4;
  // Device bytes 12 34 56 78 go out as 78 56 34 12, which LoadLittle reads as 0x12345678. A length
  // of 10 gives two swapped words and a tail of two bytes.
  for (std::uint32_t i = 0; i < words; ++i) {
    const std::uint8_t* w = bytes + 4 * i;
    StoreLittle(out + 4 * i, static_cast<std::uint32_t>(w[0]) << 24 |
                                 static_cast<std::uint32_t>(w[1]) << 16 |
                                 static_cast<std::uint32_t>(w[2]) << 8 | w[3]);
  }
  std::memcpy(out + 4 * words, bytes + 4 * words, info.length % 4);
  value = info.kind == RequestKind::ReadWord ? LoadLittle(out) : 0;
  return 0;
}

std::uint32_t DriverFront::Serve(const RequestInfo& info, std::uint32_t code,
                                 const std::uint8_t* in, std::uint32_t inLength,
                                 std::uint8_t* out, std::uint32_t outLength,
                                 std::uint32_t& value) {
  (void)code;
  (void)inLength;
  (void)outLength;
  // Begin and end are served first because they must work while access is closed. The flag changes
  // before the hook runs, so a hook that asks AccessBegun sees the new state.
  switch (info.kind) {
    case RequestKind::BeginAccess:
      accessBegun_ = true;
      ++begins_;
      if (onBeginAccess) onBeginAccess();
      return 0;
    case RequestKind::EndAccess:
      accessBegun_ = false;
      ++ends_;
      if (onEndAccess) onEndAccess();
      return 0;
    default:
      break;
  }
  if (!accessBegun_) return ERROR_NOT_READY_CODE;
  switch (info.kind) {
    case RequestKind::ReadWord:
    case RequestKind::ReadBlock:
      return ReadInto(info, out, value);
    case RequestKind::WriteWord:
      value = LoadLittle(in);
      if (info.address % 4 != 0) return ERROR_GEN_FAILURE_CODE;
      return space_.WriteWord(info.address, value) ? 0 : ERROR_GEN_FAILURE_CODE;
    case RequestKind::WriteBlock:
      // The data starts after the 8-byte head and is stored byte for byte, so the caller supplies
      // device order here, while ReadInto swaps the words of a block it returns.
      return info.length == 0 || space_.WriteBytes(info.address, in + 8, info.length)
                 ? 0
                 : ERROR_GEN_FAILURE_CODE;
    default:
      return ERROR_INVALID_FUNCTION_CODE;
  }
}

bool DriverFront::Control(std::uintptr_t handle, std::uint32_t code, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength,
                          std::uint32_t& error) {
  // A bad handle ends the call before it takes time, uses up an index or enters the log.
  if (!open_ || handle != handle_) {
    error = ERROR_INVALID_HANDLE_CODE;
    return false;
  }
  // The round trip's time passes before the modem sees the request.
  if (requestCostUs_ != 0) clock_.AdvanceUs(requestCostUs_);
  // The index is taken before decoding, so malformed requests count too when a fault is planned by
  // index.
  const std::uint64_t index = requestCount_++;
  if (onRequest) onRequest(index);
  // The driver works on its own copy of the input, as a buffered request does.
  std::uint8_t input[MAX_REQUEST_BYTES];
  const std::uint32_t copied = inLength < MAX_REQUEST_BYTES ? inLength : MAX_REQUEST_BYTES;
  if (copied != 0 && in != nullptr) std::memcpy(input, in, copied);
  RequestInfo info{index, RequestKind::Other, 0, 0};
  std::uint32_t value = 0;
  std::uint32_t result = in == nullptr && inLength != 0
                             ? ERROR_INVALID_PARAMETER_CODE
                             : Decode(code, input, inLength, outLength, info);
  // A written word belongs to the request, whether the driver takes it or not.
  if (result == 0 && info.kind == RequestKind::WriteWord) value = LoadLittle(input);
  // Faults come after decoding and before serving: a malformed request uses up no fault rule, and
  // a request failed by the plan changes neither memory nor the access state.
  if (result == 0) result = faults_.ErrorFor(info);
  if (result == 0) {
    std::uint8_t output[MAX_REQUEST_BYTES];
    result = Serve(info, code, input, inLength, output, outLength, value);
    // The caller's buffer is written only on success. A nonzero outLength here means a read, for
    // which Decode required outLength to equal inLength and stay within the buffer.
    if (result == 0 && outLength != 0) std::memcpy(out, output, outLength);
  }
  if (recording_) {
    requests_.push_back(Request{clock_.NowMs(), info.kind, code, info.address, value,
                                info.length, result});
  }
  error = result;
  return result == 0;
}

}  // namespace sim
