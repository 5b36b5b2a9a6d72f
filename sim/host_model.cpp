#include "host_model.h"

#include <cstdlib>

namespace sim {

namespace {
constexpr std::uint32_t ERROR_INVALID_HANDLE_VALUE_CODE = 6;
constexpr std::uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
}  // namespace

std::string HostModel::Fold(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::uintptr_t HostModel::OpenManager(std::uint32_t& error) {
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
  if (failAllocations || allocationAttempts == failAllocationNumber) {
    error = ERROR_NOT_ENOUGH_MEMORY_CODE;
    return nullptr;
  }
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
  blocks_.erase(it);
  ++releases;
  std::free(block);
}

}  // namespace sim
