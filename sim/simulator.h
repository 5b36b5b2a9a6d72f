// One simulated world: the modem behind its driver, the host around the
// program, and the virtual clock they share. The simulator side of the
// platform seam serves the program from the world attached to it.
#pragma once

#include <memory>

#include "address_space.h"
#include "driver_front.h"
#include "host_model.h"
#include "modem/modem.h"
#include "virtual_clock.h"

namespace sim {

class Simulator {
 public:
  Simulator() = default;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  VirtualClock clock;
  AddressSpace space;
  DriverFront driver{space, clock};
  HostModel host;

  // Sleeps of the program also take real time (a demo, or a dialog under test).
  bool realTime = false;

  // The modem behind the driver (sim/scenarios.h builds one). Declared last so
  // that it goes before the parts it is hooked into.
  std::unique_ptr<Modem> modem;
};

}  // namespace sim
