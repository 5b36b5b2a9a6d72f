// Stops and starts one named Windows service. Nothing here logs.
#pragma once

#include "platform/platform.h"

inline constexpr int SERVICE_NAME_FIELD = 260;  // at most 259 characters and the zero

struct ServiceController {
  ServiceHandle manager;
  char name[SERVICE_NAME_FIELD];
};

// A new controller, or null when the record or the service manager is not had.
ServiceController* OpenServiceController(const char* name);
void CloseServiceController(ServiceController* controller);
// Nonzero when the stop control was accepted.
int StopNamedService(ServiceController* controller);
// 1 when the service was started or was running already, 0 otherwise.
int StartNamedService(ServiceController* controller);
