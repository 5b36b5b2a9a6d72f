// The simulated modem driver as the program sees it: the device file and the
// five I/O control requests, decoded with their exact codes, lengths and byte
// layouts, and served from the modem's address space. It is as strict as the
// program relies on the real driver being: a wrong length fails with 87, an
// unknown code with 1, a register or memory request outside a begin/end span of
// chip access fails with 21, an access to unmapped device memory with 31.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "address_space.h"
#include "fault_plan.h"
#include "virtual_clock.h"

namespace sim {

inline constexpr char DEVICE_PATH[] = "\\\\.\\\\BcmPcmciaCard";

inline constexpr std::uint32_t IOCTL_READ_CODE = 0x222160;
inline constexpr std::uint32_t IOCTL_WRITE_CODE = 0x22215C;
inline constexpr std::uint32_t IOCTL_WRITE_BLOCK_CODE = 0x22242C;
inline constexpr std::uint32_t IOCTL_BEGIN_ACCESS_CODE = 0x222430;
inline constexpr std::uint32_t IOCTL_END_ACCESS_CODE = 0x222434;

inline constexpr std::uint32_t MAX_REQUEST_BYTES = 4096;

// Windows error codes the driver answers with.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED_CODE = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE_CODE = 6;
inline constexpr std::uint32_t ERROR_INVALID_FUNCTION_CODE = 1;
inline constexpr std::uint32_t ERROR_NOT_READY_CODE = 21;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER_CODE = 87;

// One request as the driver decoded it.
struct Request {
  std::uint64_t timeMs;
  RequestKind kind;
  std::uint32_t code;
  std::uint32_t address;
  std::uint32_t value;   // written word (failed or not), or the word read (0 for blocks and failed reads)
  std::uint32_t length;  // data bytes of a block request, 4 for words
  std::uint32_t error;   // 0 when it succeeded
};

class DriverFront {
 public:
  DriverFront(AddressSpace& space, VirtualClock& clock) : space_(space), clock_(clock) {}

  // How an open ends: 0 opens, anything else fails with that code (2: no
  // modem, 5: held by another program, 50: driver too old).
  void SetOpenError(std::uint32_t error) { openError_ = error; }

  bool Open(const char* path, std::uintptr_t& handle, std::uint32_t& error);
  bool Control(std::uintptr_t handle, std::uint32_t code, const void* in, std::uint32_t inLength,
               void* out, std::uint32_t outLength, std::uint32_t& error);
  bool Close(std::uintptr_t handle, std::uint32_t& error);

  // The modem was pulled out and plugged in again: a new device instance
  // behind the same installed driver. No handle is open, chip access has not
  // begun, the fault plan and the request log are empty, and requests count
  // from 0 again.
  void Replug();

  // A test setting: every request takes this long on the virtual clock, as
  // the round trip through a real driver does (about 160 us under Wine).
  // 0 by default: requests take no virtual time.
  void SetRequestCostUs(std::uint32_t microseconds) { requestCostUs_ = microseconds; }

  FaultPlan& Faults() { return faults_; }
  const std::vector<Request>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  // Keeps counting requests but stops recording them (long runs).
  void SetRecording(bool on) { recording_ = on; }

  std::uint64_t RequestCount() const { return requestCount_; }
  bool AccessBegun() const { return accessBegun_; }
  bool IsOpen() const { return open_; }
  int Opens() const { return opens_; }
  int Closes() const { return closes_; }
  int BadCloses() const { return badCloses_; }
  int Begins() const { return begins_; }
  int Ends() const { return ends_; }

  // Called when chip access begins or ends (the modem model listens).
  std::function<void()> onBeginAccess;
  std::function<void()> onEndAccess;
  // Called before every request is served, with its index (timed device
  // activity catches up here).
  std::function<void(std::uint64_t)> onRequest;

 private:
  std::uint32_t Serve(const RequestInfo& info, std::uint32_t code, const std::uint8_t* in,
                      std::uint32_t inLength, std::uint8_t* out, std::uint32_t outLength,
                      std::uint32_t& value);
  std::uint32_t Decode(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                       std::uint32_t outLength, RequestInfo& info) const;
  std::uint32_t ReadInto(const RequestInfo& info, std::uint8_t* out, std::uint32_t& value);

  AddressSpace& space_;
  VirtualClock& clock_;
  FaultPlan faults_;
  std::vector<Request> requests_;
  bool recording_ = true;
  std::uint64_t requestCount_ = 0;
  std::uint32_t openError_ = 0;
  std::uint32_t requestCostUs_ = 0;
  bool open_ = false;
  std::uintptr_t handle_ = 0;
  std::uintptr_t nextHandle_ = 0x100;
  bool accessBegun_ = false;
  int opens_ = 0, closes_ = 0, badCloses_ = 0, begins_ = 0, ends_ = 0;
};

}  // namespace sim
