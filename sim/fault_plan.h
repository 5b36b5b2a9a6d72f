// Faults the simulated driver injects into the requests it serves. Every rule
// is deterministic; the random ones draw from a seed, so a failure reproduces.
// Requests are counted from 0 in the order the driver receives them.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

enum class RequestKind : std::uint8_t {
  ReadWord,     // IOCTL_READ with four bytes: one register or memory word
  ReadBlock,    // IOCTL_READ with more bytes: a block of memory
  WriteWord,    // IOCTL_WRITE
  WriteBlock,   // IOCTL_WRITE_BLOCK
  BeginAccess,  // IOCTL_BEGIN_ACCESS
  EndAccess,    // IOCTL_END_ACCESS
  Other,        // a request code the driver does not know
};

const char* RequestKindName(RequestKind kind);

struct RequestInfo {
  std::uint64_t index;
  RequestKind kind;
  std::uint32_t address;  // 0 for the access requests
  std::uint32_t length;   // data bytes
};

// Windows error codes the faults use unless a test chooses another.
inline constexpr std::uint32_t ERROR_GEN_FAILURE_CODE = 31;
inline constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED_CODE = 1167;

// The error a single failed request gets where nobody chose one: realistic
// driver failures in turn by the request's index (ERROR_GEN_FAILURE,
// ERROR_SEM_TIMEOUT, ERROR_OPERATION_ABORTED, ERROR_IO_DEVICE,
// ERROR_DEVICE_NOT_CONNECTED: 31, 121, 995, 1117, 1167).
std::uint32_t RealisticFailureError(std::uint64_t index);

// splitmix64: small, seedable and the same on every platform.
std::uint64_t SeededMix(std::uint64_t x);

class FaultPlan {
 public:
  // Request number index fails once.
  void FailRequest(std::uint64_t index, std::uint32_t error = ERROR_GEN_FAILURE_CODE);
  // Every request from index on fails: the modem was pulled out.
  void UnplugAt(std::uint64_t index, std::uint32_t error = ERROR_DEVICE_NOT_CONNECTED_CODE);
  // Requests of a kind, or to an address (a block request covering it counts),
  // fail; count limits how many (0: all of them).
  void FailKind(RequestKind kind, std::uint32_t error, std::uint32_t count = 0);
  void FailAddress(std::uint32_t address, std::uint32_t error, std::uint32_t count = 0);
  // The next read that covers address delivers the byte there with bit (0-7)
  // inverted; times limits how many reads see it (0: all of them).
  void FlipReadBit(std::uint32_t address, unsigned bit, std::uint32_t times = 1);
  // One read request with an index in [first, last] (drawn from seed) has one
  // of its bits inverted (also drawn).
  void FlipRandomReadBit(std::uint64_t seed, std::uint64_t first, std::uint64_t last);

  void Clear();
  bool Unplugged(std::uint64_t index) const { return index >= unplugAt_; }

  // The error the request must fail with, or 0 when it goes through.
  std::uint32_t ErrorFor(const RequestInfo& request);
  // Applies the flips due to a successful read of device-order bytes.
  void ApplyReadFlips(const RequestInfo& request, std::uint8_t* bytes);

  std::uint64_t FaultsInjected() const { return injected_; }
  std::uint64_t BitsFlipped() const { return flipped_; }

 private:
  struct Rule {
    enum class Match : std::uint8_t { Index, Kind, Address } match;
    std::uint64_t index;
    RequestKind kind;
    std::uint32_t address;
    std::uint32_t error;
    std::uint32_t remaining;  // 0: unlimited
    bool spent;
  };
  struct Flip {
    bool byAddress;
    std::uint32_t address;
    std::uint64_t index;
    unsigned bit;
    std::uint32_t remaining;
    bool spent;
    std::uint64_t seed;
  };
  static bool Covers(const RequestInfo& request, std::uint32_t address);

  std::vector<Rule> rules_;
  std::vector<Flip> flips_;
  std::uint64_t unplugAt_ = ~std::uint64_t{0};
  std::uint32_t unplugError_ = ERROR_DEVICE_NOT_CONNECTED_CODE;
  std::uint64_t injected_ = 0;
  std::uint64_t flipped_ = 0;
};

}  // namespace sim
