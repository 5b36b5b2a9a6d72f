/*
 * Ties a service name to an open service manager in one allocated record. Stopping and starting
 * each open the service for a single request and close it again, so only the manager handle is
 * held in between. CloseServiceController gives back both the handle and the record.
 */
#include "host/service_control.h"

#include <cstring>

namespace {

constexpr std::uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;

}  // namespace

ServiceController* OpenServiceController(const char* name) {
  void* block = Platform().allocate(sizeof(ServiceController));
  if (block == nullptr) return nullptr;
  // The zeroes also end the name: strncpy copies at most 259 characters and adds no zero when it
  // cuts.
  std::memset(block, 0, sizeof(ServiceController));
  auto* controller = static_cast<ServiceController*>(block);
  if (name != nullptr) std::strncpy(controller->name, name, SERVICE_NAME_FIELD - 1);
  controller->manager = Platform().openServiceManager();
  if (controller->manager == 0) {
    // The caller gets null and could not release the record itself.
    Platform().release(controller);
    return nullptr;
  }
  return controller;
}

void CloseServiceController(ServiceController* controller) {
  if (controller == nullptr) return;
  Platform().closeServiceHandle(controller->manager);
  Platform().release(controller);
}

int StopNamedService(ServiceController* controller) {
  if (controller == nullptr) return 0;
  const ServiceHandle service = Platform().openService(controller->manager, controller->name);
  if (service == 0) return 0;
  const bool accepted = Platform().stopService(service);
  Platform().closeServiceHandle(service);
  return accepted ? 1 : 0;
}

int StartNamedService(ServiceController* controller) {
  if (controller == nullptr) return 0;
  const ServiceHandle service = Platform().openService(controller->manager, controller->name);
  if (service == 0) return 0;
  if (Platform().startService(service)) {
    Platform().closeServiceHandle(service);
    return 1;
  }
  // Closing the handle may overwrite the thread's last error: read it first.
  const std::uint32_t error = Platform().lastError();
  Platform().closeServiceHandle(service);
  // Already running is the state asked for, so it counts as started.
  return error == ERROR_SERVICE_ALREADY_RUNNING ? 1 : 0;
}
