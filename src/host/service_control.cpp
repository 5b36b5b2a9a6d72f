#include "host/service_control.h"

ServiceController* OpenServiceController(const char*) { return nullptr; }
void CloseServiceController(ServiceController*) {}
int StopNamedService(ServiceController*) { return 0; }
int StartNamedService(ServiceController*) { return 0; }
