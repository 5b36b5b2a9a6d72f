// The end-to-end tests' hands inside the Wine prefix: installs and drives the
// simulated modem driver and the stand-in service, asks the driver for its
// files, probes the error codes a user program reads, replays an update's
// requests for the benchmark, and checks the flash layout a run left.
//
//   driver_tool install-driver <path.sys>
//   driver_tool install-service <name> <path.exe> [arguments...]
//   driver_tool configure <scenario> [<output directory>] [Name=value ...]
//       (a value of digits is a REG_DWORD, anything else a REG_SZ)
//   driver_tool start|stop|remove|state <service name>
//   driver_tool files <tag>
//   driver_tool probe
//   driver_tool replay <summary.txt>
//   driver_tool check-flash <flash.bin> <initial-flash.bin> <image.bin> <sector size>
//   driver_tool image-checksum <image.bin>
//   driver_tool scenarios          (the ones a driver can play, with what they are like)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver_core.h"
#include "driver_protocol.h"
#include "scenarios.h"
#include "tool/device_requests.h"
#include "tool/driver_service.h"
#include "tool/flash_layout.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: driver_tool install-driver PATH.sys | install-service NAME PATH.exe [ARGS...]\n"
               "       | configure SCENARIO [OUTPUT_DIR] [Name=value ...]\n"
               "       | start|stop|remove|state SERVICE | files TAG | probe | replay SUMMARY\n"
               "       | check-flash FLASH INITIAL IMAGE SECTOR_SIZE | image-checksum IMAGE | scenarios\n");
  return 2;
}

int Configure(const std::vector<std::string>& args) {
  std::vector<tool::ParameterValue> values;
  values.push_back({driver::VALUE_SCENARIO, args[0], false, 0});
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::size_t equals = args[i].find('=');
    if (equals == std::string::npos) {
      values.push_back({driver::VALUE_OUTPUT_DIRECTORY, args[i], false, 0});
    } else {
      const std::string name = args[i].substr(0, equals);
      const std::string text = args[i].substr(equals + 1);
      char* end = nullptr;
      const auto number = static_cast<std::uint32_t>(std::strtoul(text.c_str(), &end, 0));
      const bool isNumber = !text.empty() && *end == '\0';
      values.push_back({name, isNumber ? "" : text, isNumber, number});
    }
  }
  if (const int result = tool::ClearParameters(driver::SERVICE_NAME)) return result;
  return tool::SetParameters(driver::SERVICE_NAME, values);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

int ListScenarios() {
  for (const std::string& name : sim::ScenarioNames()) {
    if (driver::ScenarioNeedsOpenRefusal(name)) continue;
    std::printf("%-16s %s\n", name.c_str(), sim::ScenarioDescription(name).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  const std::size_t n = args.size();

  if (command == "install-driver" && n == 1) {
    return tool::InstallKernelDriver(driver::SERVICE_NAME, args[0]);
  }
  if (command == "install-service" && n >= 2) {
    std::string line = Quoted(args[1]);
    for (std::size_t i = 2; i < n; ++i) line += " " + Quoted(args[i]);
    return tool::InstallOwnProcessService(args[0], line);
  }
  if (command == "configure" && n >= 1) return Configure(args);
  if (command == "start" && n == 1) return tool::StartNamed(args[0]);
  if (command == "stop" && n == 1) return tool::StopNamed(args[0]);
  if (command == "remove" && n == 1) return tool::RemoveNamed(args[0]);
  if (command == "state" && n == 1) return tool::PrintState(args[0]);
  if (command == "files" && n == 1) return tool::RequestFiles(args[0]);
  if (command == "probe" && n == 0) return tool::ProbeErrorCodes();
  if (command == "replay" && n == 1) return tool::ReplayGroups(args[0]);
  if (command == "check-flash" && n == 4) {
    return tool::CheckFlashLayout(args[0], args[1], args[2],
                                  static_cast<std::uint32_t>(std::strtoul(args[3].c_str(), nullptr, 0)));
  }
  if (command == "image-checksum" && n == 1) return tool::PrintImageChecksum(args[0]);
  if (command == "scenarios" && n == 0) return ListScenarios();
  return Usage();
}
