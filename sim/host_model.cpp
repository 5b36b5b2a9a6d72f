#include "host_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace sim {

namespace {
constexpr std::uint32_t ERROR_INVALID_HANDLE_VALUE_CODE = 6;
constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
}  // namespace

// Makes the lookup key for paths, so that names differing only in ASCII case are the same file.
// The length never changes, which ListFolder needs when it cuts names out of the original path.
std::string HostModel::Fold(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// "C:\a\b" gives "C:\a", and a path without a backslash gives an empty string.
std::string HostModel::Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void HostModel::AddFile(const std::string& path, std::vector<std::uint8_t> bytes) {
  reparse_.erase(Fold(path));
  File& file = files_[Fold(path)];
  if (file.path.empty()) file.path = path;
  file.bytes = std::move(bytes);
}

const std::vector<std::uint8_t>* HostModel::FileBytes(const std::string& path) const {
  const auto it = files_.find(Fold(path));
  return it != files_.end() ? &it->second.bytes : nullptr;
}

std::vector<std::string> HostModel::FilePaths() const {
  std::vector<std::string> paths;
  // The paths come out in the order of their folded keys but with their original spelling.
  for (const auto& [folded, file] : files_) paths.push_back(file.path);
  return paths;
}

void HostModel::AddFolder(const std::string& path, FolderMaker maker) {
  const std::string folded = Fold(path);
  reparse_.erase(folded);
  folders_[folded] = maker;
}

bool HostModel::HasFolder(const std::string& path) const {
  const std::string folded = Fold(path);
  if (folders_.count(folded) != 0) return true;
  // The folder for every user's data, or a folder above it.
  const std::string root = Fold(programDataFolder);
  return !folded.empty() && root.compare(0, folded.size(), folded) == 0 &&
         (root.size() == folded.size() || root[folded.size()] == '\\');
}

void HostModel::PlantReparsePoint(const std::string& path) {
  DeleteFolderTree(path);
  files_.erase(Fold(path));
  reparse_.insert(Fold(path));
}

void HostModel::DeleteFolderTree(const std::string& path) {
  const std::string folded = Fold(path);
  const std::string inside = folded + "\\";
  const auto within = [&inside](const std::string& other) { return other.compare(0, inside.size(), inside) == 0; };
  std::erase_if(files_, [&](const auto& file) { return within(file.first); });
  std::erase_if(folders_, [&](const auto& folder) { return within(folder.first); });
  std::erase_if(reparse_, within);
  folders_.erase(folded);
  reparse_.erase(folded);
}

std::uint32_t HostModel::ProgramDataFolder(char* buffer, std::uint32_t capacity, std::uint32_t& error) const {
  if (fileFaults.programData != 0) {
    error = fileFaults.programData;
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(programDataFolder.size());
  if (length + 1 > capacity) return length + 1;  // too small: the size needed, nothing written
  std::memcpy(buffer, programDataFolder.c_str(), length + 1);
  return length;
}

bool HostModel::CheckPrivateFolder(const std::string& path, std::uint32_t& error) const {
  if (IsReparsePoint(path)) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  if (!HasFolder(path)) {
    error = HasFile(path) ? ERROR_DIRECTORY_HOST
                          : HasFolder(Parent(path)) ? ERROR_FILE_NOT_FOUND_HOST : ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  const auto it = folders_.find(Fold(path));
  // The system's folders above are not the program's.
  if (it == folders_.end() || it->second != FolderMaker::PrivateToAdministrators) {
    error = ERROR_INVALID_OWNER_HOST;
    return false;
  }
  return true;
}

bool HostModel::CreatePrivateFolder(const std::string& path, std::uint32_t& error) {
  if (fileFaults.createFolder != 0) {
    error = fileFaults.createFolder;
    return false;
  }
  if (IsReparsePoint(path)) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  if (HasFolder(path)) return CheckPrivateFolder(path, error);
  if (HasFile(path)) {
    error = ERROR_ALREADY_EXISTS_HOST;
    return false;
  }
  if (!HasFolder(Parent(path))) {
    error = ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  AddFolder(path);
  fileEvents.push_back("create-folder " + path);
  return true;
}

bool HostModel::WriteFileBytes(const std::string& path, const void* data, std::uint32_t length, std::uint32_t& error) {
  if (fileFaults.write != 0) {
    error = fileFaults.write;
    return false;
  }
  if (IsReparsePoint(Parent(path)) || IsReparsePoint(path)) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  if (!HasFolder(Parent(path))) {
    error = ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  if (HasFolder(path)) {
    error = ERROR_ACCESS_DENIED_HOST;
    return false;
  }
  // The new file is created anew beside its final name.
  if (HasFile(path + ".new") || IsReparsePoint(path + ".new")) {
    error = ERROR_FILE_EXISTS_HOST;
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  AddFile(path, std::vector<std::uint8_t>(bytes, bytes + length));
  fileEvents.push_back("write " + path);
  return true;
}

bool HostModel::ReadFileBytes(const std::string& path, void* buffer, std::uint32_t capacity, std::uint32_t& length,
                         std::uint32_t& error) const {
  if (fileFaults.read != 0) {
    error = fileFaults.read;
    return false;
  }
  if (IsReparsePoint(path) || IsReparsePoint(Parent(path))) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  const std::vector<std::uint8_t>* bytes = FileBytes(path);
  if (bytes == nullptr) {
    error = HasFolder(Parent(path)) ? ERROR_FILE_NOT_FOUND_HOST : ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  length = static_cast<std::uint32_t>(bytes->size());
  if (length > capacity) {
    error = ERROR_INSUFFICIENT_BUFFER_HOST;
    return false;
  }
  if (length != 0) std::memcpy(buffer, bytes->data(), length);
  return true;
}

bool HostModel::DeleteFileAt(const std::string& path, std::uint32_t& error) {
  if (fileFaults.remove != 0) {
    error = fileFaults.remove;
    return false;
  }
  if (IsReparsePoint(path) || IsReparsePoint(Parent(path))) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  if (!HasFile(path)) {
    error = HasFolder(Parent(path)) ? ERROR_FILE_NOT_FOUND_HOST : ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  fileEvents.push_back("remove " + files_[Fold(path)].path);
  RemoveFile(path);
  return true;
}

bool HostModel::RemoveFolder(const std::string& path, std::uint32_t& error) {
  if (fileFaults.removeFolder != 0) {
    error = fileFaults.removeFolder;
    return false;
  }
  if (IsReparsePoint(path)) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  const std::string folded = Fold(path);
  if (folders_.count(folded) == 0) {
    // The folders above the program's data folder are the system's: never removed here.
    error = HasFolder(path) ? ERROR_ACCESS_DENIED_HOST : ERROR_FILE_NOT_FOUND_HOST;
    return false;
  }
  const std::string inside = folded + "\\";
  const auto within = [&inside](const std::string& other) { return other.compare(0, inside.size(), inside) == 0; };
  const bool empty = std::none_of(files_.begin(), files_.end(), [&](const auto& file) { return within(file.first); }) &&
                     std::none_of(folders_.begin(), folders_.end(), [&](const auto& f) { return within(f.first); }) &&
                     std::none_of(reparse_.begin(), reparse_.end(), within);
  if (!empty) {
    error = ERROR_DIR_NOT_EMPTY_HOST;
    return false;
  }
  folders_.erase(folded);
  fileEvents.push_back("remove-folder " + path);
  return true;
}

bool HostModel::ListFolder(const std::string& folder, char* names, std::uint32_t capacity, std::uint32_t& length,
                          std::uint32_t& error) const {
  if (fileFaults.list != 0) {
    error = fileFaults.list;
    return false;
  }
  if (IsReparsePoint(folder)) {
    error = ERROR_REPARSE_POINT_HOST;
    return false;
  }
  if (!HasFolder(folder)) {
    error = ERROR_PATH_NOT_FOUND_HOST;
    return false;
  }
  const std::string inside = Fold(folder) + "\\";
  const auto directlyInside = [&inside](const std::string& folded) {
    return folded.compare(0, inside.size(), inside) == 0 && folded.find('\\', inside.size()) == std::string::npos;
  };
  std::string listed;
  for (const auto& [folded, file] : files_) {
    if (!directlyInside(folded)) continue;
    listed += file.path.substr(inside.size());
    listed += '\0';
  }
  // A link planted in place of a file is listed as a file.
  for (const std::string& folded : reparse_) {
    if (!directlyInside(folded) || folders_.count(folded) != 0) continue;
    listed += folded.substr(inside.size());
    listed += '\0';
  }
  length = static_cast<std::uint32_t>(listed.size());
  if (length > capacity) {
    error = ERROR_MORE_DATA_HOST;
    return false;
  }
  if (length != 0) std::memcpy(names, listed.data(), length);
  return true;
}

std::uintptr_t HostModel::OpenManager(std::uint32_t& error) {
  // Logged before the outcome is known, so refused attempts show up in events too.
  events.emplace_back("scm-open");
  if (!managerReachable) {
    error = managerError;
    return 0;
  }
  const std::uintptr_t handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = Handle{true, {}};
  ++openManagerHandles;
  return handle;
}

std::uintptr_t HostModel::OpenService(std::uintptr_t manager, const char* name,
                                      std::uint32_t& error) {
  const std::string wanted = name != nullptr ? name : "";
  events.push_back("open " + wanted);
  auto owner = handles_.find(manager);
  // A service handle is not accepted in place of a manager handle. The new handle keeps only the
  // service's name, so it goes on working after the manager handle is closed.
  if (owner == handles_.end() || !owner->second.manager) {
    error = ERROR_INVALID_HANDLE_VALUE_CODE;
    return 0;
  }
  auto service = services.find(wanted);
  if (service == services.end()) {
    error = ERROR_SERVICE_DOES_NOT_EXIST_CODE;
    return 0;
  }
  if (service->second.refuseAccess) {
    error = ERROR_ACCESS_DENIED_HOST;
    return 0;
  }
  const std::uintptr_t handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = Handle{false, wanted};
  ++openServiceHandles;
  return handle;
}

bool HostModel::StopService(std::uintptr_t service, std::uint32_t& error) {
  auto it = handles_.find(service);
  if (it == handles_.end() || it->second.manager) {
    error = ERROR_INVALID_HANDLE_VALUE_CODE;
    return false;
  }
  Service& target = services[it->second.service];
  // The request is counted and logged before the state checks, so a refused stop leaves a trace as
  // well; only an invalid handle leaves none.
  ++target.stopRequests;
  events.push_back("stop " + it->second.service);
  if (target.state != ServiceState::Running) {
    error = ERROR_SERVICE_NOT_ACTIVE_CODE;
    return false;
  }
  if (target.refuseStop) {
    error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    return false;
  }
  // The service is stopped at once, with no pending state in between.
  target.state = ServiceState::Stopped;
  return true;
}

bool HostModel::StartService(std::uintptr_t service, std::uint32_t& error) {
  auto it = handles_.find(service);
  if (it == handles_.end() || it->second.manager) {
    error = ERROR_INVALID_HANDLE_VALUE_CODE;
    return false;
  }
  Service& target = services[it->second.service];
  ++target.startRequests;
  events.push_back("start " + it->second.service);
  // A running service answers this even when startError is set; that error shows only on a start
  // that would otherwise succeed.
  if (target.state == ServiceState::Running) {
    error = ERROR_SERVICE_ALREADY_RUNNING_CODE;
    return false;
  }
  if (target.startError != 0) {
    error = target.startError;
    return false;
  }
  target.state = ServiceState::Running;
  return true;
}

bool HostModel::CloseHandle(std::uintptr_t handle, std::uint32_t& error) {
  // Accepts both kinds of handle. The entry is erased at the end, so a second close of the same
  // handle lands in badHandleCloses and leaves the open counts alone.
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    ++badHandleCloses;
    error = ERROR_INVALID_HANDLE_VALUE_CODE;
    return false;
  }
  (it->second.manager ? openManagerHandles : openServiceHandles) -= 1;
  events.emplace_back("close");
  handles_.erase(it);
  return true;
}

void* HostModel::Allocate(std::size_t size, std::uint32_t& error) {
  ++allocationAttempts;
  // Attempts are counted from 1 and include failed ones, so failAllocationNumber 3 fails the third
  // call only, while failAllocations fails every call.
  if (failAllocations || allocationAttempts == failAllocationNumber) {
    error = ERROR_NOT_ENOUGH_MEMORY_CODE;
    return nullptr;
  }
  // malloc may return null for size 0, which would look like a lack of memory, so one byte is
  // requested instead.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    error = ERROR_NOT_ENOUGH_MEMORY_CODE;
    return nullptr;
  }
  ++allocations;
  blocks_[block] = size;
  return block;
}

void HostModel::Release(void* block) {
  if (block == nullptr) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    ++badReleases;  // never freed here: a wild or double release must not corrupt the test
    return;
  }
  // The block is forgotten before it is freed, so releasing it again is counted as bad unless a
  // new allocation has been given the same address.
  blocks_.erase(it);
  ++releases;
  std::free(block);
}

}  // namespace sim
