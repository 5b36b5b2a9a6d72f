// The host around the program, as the simulator side of the platform seam
// serves it: the firmware image the program carries, the Windows and system
// directories, the files and folders (with their bytes: the program's own
// files live here too, and survive from one run of the program to the next
// in the same world), the memory allocator, the service control manager with
// the connection manager's service, and the power supply. Error codes are
// the Windows ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND_HOST = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND_HOST = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED_HOST = 5;
inline constexpr std::uint32_t ERROR_DISK_FULL_HOST = 112;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER_HOST = 122;
inline constexpr std::uint32_t ERROR_DIR_NOT_EMPTY_HOST = 145;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS_HOST = 183;
inline constexpr std::uint32_t ERROR_DIRECTORY_HOST = 267;
inline constexpr std::uint32_t ERROR_MORE_DATA_HOST = 234;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION_HOST = 32;
inline constexpr std::uint32_t ERROR_FILE_EXISTS_HOST = 80;
inline constexpr std::uint32_t ERROR_INVALID_OWNER_HOST = 1307;
inline constexpr std::uint32_t ERROR_REPARSE_POINT_HOST = 4395;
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
  // Files by path, with their bytes; paths are compared without regard to
  // ASCII case, as Windows does, and kept as first written. A file needs no
  // folder of its own here (the driver file's drivers folder is not modelled);
  // the program's own files do (see CreateFolder).
  void AddFile(const std::string& path, std::vector<std::uint8_t> bytes = {});
  void RemoveFile(const std::string& path) { files_.erase(Fold(path)); }
  bool HasFile(const std::string& path) const { return files_.count(Fold(path)) != 0; }
  // The bytes of the file at path, or null when there is none.
  const std::vector<std::uint8_t>* FileBytes(const std::string& path) const;
  // The paths of every file, as first written, in the order of their folded forms.
  std::vector<std::string> FilePaths() const;
  // The file the connection manager installs, in its usual place.
  std::string DriverFilePath() const { return systemDirectory + "\\drivers\\macxvi200.bin"; }

  // The folder for every user's data (FOLDERID_ProgramData), UTF-8. It and
  // the folders above it exist; other folders exist once created (or added).
  std::string programDataFolder = "C:\\ProgramData";
  // Who made a folder, as its owner and access list tell: the program's own
  // private folder, one an administrator made without closing it to others,
  // or one an ordinary user made (owned by that user).
  enum class FolderMaker { PrivateToAdministrators, AdministratorOpenToAll, User };
  void AddFolder(const std::string& path, FolderMaker maker = FolderMaker::PrivateToAdministrators);
  bool HasFolder(const std::string& path) const;
  // A junction or a symbolic link at path, in place of a folder or a file
  // (whatever was there is gone): the seam's file entries refuse it.
  void PlantReparsePoint(const std::string& path);
  bool IsReparsePoint(const std::string& path) const { return reparse_.count(Fold(path)) != 0; }
  // The user deletes a folder and everything in it.
  void DeleteFolderTree(const std::string& path);

  // Faults of the file entries: a nonzero code makes every call of that kind
  // fail with it (and change nothing).
  struct FileFaults {
    std::uint32_t programData = 0;
    std::uint32_t createFolder = 0;
    std::uint32_t write = 0;
    std::uint32_t read = 0;
    std::uint32_t remove = 0;
    std::uint32_t removeFolder = 0;
    std::uint32_t list = 0;
  };
  FileFaults fileFaults;
  // Calls that changed the files or folders, in order: "create-folder <path>",
  // "write <path>", "remove <path>", "remove-folder <path>".
  std::vector<std::string> fileEvents;

  // Host-side file calls of the seam; each sets error on failure.
  std::uint32_t ProgramDataFolder(char* buffer, std::uint32_t capacity, std::uint32_t& error) const;
  bool CreatePrivateFolder(const std::string& path, std::uint32_t& error);
  bool CheckPrivateFolder(const std::string& path, std::uint32_t& error) const;
  bool WriteFileBytes(const std::string& path, const void* data, std::uint32_t length, std::uint32_t& error);
  bool ReadFileBytes(const std::string& path, void* buffer, std::uint32_t capacity, std::uint32_t& length,
                std::uint32_t& error) const;
  bool DeleteFileAt(const std::string& path, std::uint32_t& error);
  bool RemoveFolder(const std::string& path, std::uint32_t& error);
  bool ListFolder(const std::string& folder, char* names, std::uint32_t capacity, std::uint32_t& length,
                 std::uint32_t& error) const;

  // The local clock: the date and time at the world's virtual time 0, in
  // seconds since 1970-01-01 00:00:00 (local time; the virtual clock moves it
  // on). A nonzero error makes the query fail with it.
  std::int64_t localClockStart = 1'799'150'400;  // 2027-01-05 12:00:00
  std::uint32_t localClockError = 0;

  // The power supply as GetSystemPowerStatus reports it: AC line 0 offline,
  // 1 online, 255 unknown; battery percent 0-100 or 255 unknown. A nonzero
  // error makes the query fail with it. By default a desktop: on mains, no
  // battery to tell of.
  struct PowerSupply {
    std::uint8_t acLine = 1;
    std::uint8_t batteryPercent = 255;
    std::uint32_t error = 0;
  };
  PowerSupply power;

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
  static std::string Parent(const std::string& path);
  struct Handle {
    bool manager;
    std::string service;
  };
  struct File {
    std::string path;  // as first written
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::string, File> files_;  // by folded path
  std::map<std::string, FolderMaker> folders_;  // by folded path
  std::set<std::string> reparse_;                 // folded paths of junctions and links
  std::map<std::uintptr_t, Handle> handles_;
  std::map<const void*, std::size_t> blocks_;
  std::uintptr_t nextHandle_ = 0x5000;
};

}  // namespace sim
