// The host around the program, as the simulator side of the platform seam
// serves it: the firmware image the program carries, the Windows and system
// directories and the files in them, the memory allocator, and the service
// control manager with the connection manager's service. Error codes are the
// Windows ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

inline constexpr std::uint32_t ERROR_ACCESS_DENIED_HOST = 5;
inline constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING_CODE = 1056;
inline constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST_CODE = 1060;
inline constexpr std::uint32_t ERROR_SERVICE_NOT_ACTIVE_CODE = 1062;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY_CODE = 8;
inline constexpr std::uint32_t RPC_S_SERVER_UNAVAILABLE_CODE = 1722;

class HostModel {
 public:
  enum class ServiceState { Stopped, Running };
  struct Service {
    ServiceState state = ServiceState::Running;
    bool refuseAccess = false;  // OpenService fails with 5
    bool refuseStop = false;    // ControlService fails with 1061 even when running
    std::uint32_t startError = 0;  // StartService fails with this code when stopped (1058: disabled)
    int stopRequests = 0;
    int startRequests = 0;
  };

  // The image resource; empty optional: the program carries none.
  std::optional<std::vector<std::uint8_t>> image;

  std::string windowsDirectory = "C:\\WINDOWS";
  std::string systemDirectory = "C:\\WINDOWS\\system32";
  // Paths of readable files; compared without regard to ASCII case, as Windows does.
  void AddFile(const std::string& path) { files_.insert(Fold(path)); }
  void RemoveFile(const std::string& path) { files_.erase(Fold(path)); }
  bool HasFile(const std::string& path) const { return files_.count(Fold(path)) != 0; }
  // The file the connection manager installs, in its usual place.
  std::string DriverFilePath() const { return systemDirectory + "\\drivers\\macxvi200.bin"; }

  // Allocations from allocate(): failAllocations makes each one fail;
  // failAllocationNumber n makes only the n-th attempt fail (1 the first, 0 none).
  bool failAllocations = false;
  std::uint64_t failAllocationNumber = 0;
  std::uint64_t allocationAttempts = 0;
  std::uint64_t allocations = 0;
  std::uint64_t releases = 0;
  std::uint64_t badReleases = 0;  // blocks not handed out here, or handed back twice
  std::int64_t LiveAllocations() const {
    return static_cast<std::int64_t>(allocations) - static_cast<std::int64_t>(releases);
  }
  // Sizes of the blocks held now, by address.
  const std::map<const void*, std::size_t>& LiveBlocks() const { return blocks_; }

  // The service control manager; when unreachable, opening it fails with
  // managerError.
  bool managerReachable = true;
  std::uint32_t managerError = ERROR_ACCESS_DENIED_HOST;
  std::map<std::string, Service> services;
  // Events in order: "scm-open", "open <name>", "stop <name>", "start <name>", "close".
  std::vector<std::string> events;
  int openManagerHandles = 0;
  int openServiceHandles = 0;
  int badHandleCloses = 0;

  // Host-side calls of the seam; each sets error on failure.
  std::uintptr_t OpenManager(std::uint32_t& error);
  std::uintptr_t OpenService(std::uintptr_t manager, const char* name, std::uint32_t& error);
  bool StopService(std::uintptr_t service, std::uint32_t& error);
  bool StartService(std::uintptr_t service, std::uint32_t& error);
  bool CloseHandle(std::uintptr_t handle, std::uint32_t& error);
  void* Allocate(std::size_t size, std::uint32_t& error);
  void Release(void* block);

 private:
  static std::string Fold(const std::string& path);
  struct Handle {
    bool manager;
    std::string service;
  };
  std::set<std::string> files_;
  std::map<std::uintptr_t, Handle> handles_;
  std::map<const void*, std::size_t> blocks_;
  std::uintptr_t nextHandle_ = 0x5000;
};

}  // namespace sim
