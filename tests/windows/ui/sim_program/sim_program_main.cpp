// The updater over a simulated modem: the program of the dialog's tests,
// never shipped. The dialog, the engine and the host side are the shipped
// program's; only the device behind the driver's path is simulated.
//
// Environment, read once at start:
//   LUMO_SIM_SCENARIO      the modem's scenario (default "success"; see sim/scenarios.h)
//   LUMO_SIM_TIME_DIVISOR  real time is the engine's pauses divided by this (default 10)
//   LUMO_SIM_SOCKETS=fail  the socket library does not start
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "modem/modem.h"
#include "platform/sim/sim_platform.h"
#include "scenarios.h"
#include "simulator.h"
#include "app/updater_app.h"

void SetRealTimeDivisor(unsigned divisor);

namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

class SimUpdaterApp : public UpdaterApp {
 protected:
  bool StartSocketLibrary() override {
    if (Environment("LUMO_SIM_SOCKETS", "") == "fail") return false;
    return UpdaterApp::StartSocketLibrary();
  }
};

}  // namespace

SimUpdaterApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  sim::Simulator world;
  const std::string scenario = Environment("LUMO_SIM_SCENARIO", "success");
  if (!sim::ApplyScenario(scenario, world)) {
    MessageBoxA(nullptr, ("Unknown LUMO_SIM_SCENARIO: " + scenario).c_str(), "LumoTarvelUpdateSim", MB_OK);
    return 2;
  }
  // Long runs: keep counting requests, do not keep them all.
  world.driver.SetRecording(false);
  SetRealTimeDivisor(static_cast<unsigned>(std::strtoul(Environment("LUMO_SIM_TIME_DIVISOR", "10").c_str(), nullptr, 10)));
  SimPlatformAttach(&world);
  const int code = theApp.Run();
  SimPlatformAttach(nullptr);
  return code;
}
