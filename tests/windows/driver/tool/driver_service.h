// Installing, configuring, starting and stopping the simulated modem driver as
// a kernel service, and services in general (the stand-in connection-manager
// service too). Runs in the prefix's native bitness: a 32-bit installer in a
// 64-bit prefix would create a WOW64 service that cannot load a 64-bit driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

struct ParameterValue {
  std::string name;
  std::string text;          // REG_SZ when number is not set
  bool isNumber = false;
  std::uint32_t number = 0;  // REG_DWORD
};

// Each returns 0, or prints the failure and returns a nonzero exit code.
int InstallKernelDriver(const std::string& serviceName, const std::string& sysPath);
int InstallOwnProcessService(const std::string& serviceName, const std::string& exePath);
int SetParameters(const std::string& serviceName, const std::vector<ParameterValue>& values);
int ClearParameters(const std::string& serviceName);
// Start and stop wait until the service manager reports the state reached.
int StartNamed(const std::string& serviceName);
int StopNamed(const std::string& serviceName);
int RemoveNamed(const std::string& serviceName);
// Prints "running", "stopped", "missing" or another state's name.
int PrintState(const std::string& serviceName);

}  // namespace tool
