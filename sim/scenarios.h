// Named set-ups of the simulated world: the host as the program expects it,
// and modems in the states and with the faults an update meets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem/modem_scenario.h"

namespace sim {

class Simulator;

// A host as the program expects it: macxvi200.bin in <system>\drivers, the service
// "Lumo Access Service (Modems)" running, and the given image as the program's resource.
void SetUpStandardHost(Simulator& world, std::vector<std::uint8_t> image);

// The smallest image the program accepts, a seeded pattern the same on every
// build: it keeps a run short (the fault sweep's runs, and the console
// runner's with --image short, which count the same requests).
inline constexpr std::uint32_t SHORT_IMAGE_LENGTH = 0x100000;
std::vector<std::uint8_t> ShortImage();

// The named scenarios are one table (scenarios.cpp); everything else that
// names them takes them from here: the console runner's and the driver
// tool's --list, the Wine driver's refusals, the fuzzer's modems. Tests
// check the README's table of scenarios and the fuzzer's seed corpus
// against it.
//
// Builds the modem (world.modem) and the driver/fault setup; false for an unknown name.
bool ApplyScenario(const std::string& name, Simulator& world);
// Every name, in the table's order.
const std::vector<std::string>& ScenarioNames();
// One line saying what the named scenario is like; "" for an unknown name.
std::string ScenarioDescription(const std::string& name);
// The modem of a named scenario (the default modem for an unknown name).
ModemScenario ScenarioModem(const std::string& name);
// The error the device's open fails with in the named scenario (2, 5, 50),
// or 0 when it opens (and for an unknown name).
std::uint32_t ScenarioOpenError(const std::string& name);
// The scenarios whose device opens, in the table's order: the fuzzer's
// modems, which its seed corpus picks by index.
const std::vector<std::string>& OpeningScenarioNames();

}  // namespace sim
