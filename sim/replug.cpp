#include "replug.h"

#include <memory>
#include <utility>
#include <vector>

#include "simulator.h"

namespace sim {

void ReplugModem(Simulator& world) {
  std::vector<std::uint8_t> flash = world.modem->Flash();
  ModemScenario scenario = world.modem->Scenario();
  scenario.agentPresent = false;   // it lived in the RAM
  scenario.unplugAtCommand = 0;    // that unplug has happened
  scenario.priorSeed = 0;          // the contents are the old chip's, copied in below
  world.modem.reset();  // its mappings and hooks go before the new modem's arrive
  world.driver.Replug();
  world.modem = std::make_unique<Modem>(world, scenario);
  world.modem->MutableFlash() = std::move(flash);
}

}  // namespace sim
