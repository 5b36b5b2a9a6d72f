// The simulator side of the platform seam: every entry is served by the
// simulated world attached here. With none attached, the device does not
// open (2), there is no image, and sleeps return at once.
#pragma once

#include "platform/platform.h"

namespace sim {
class Simulator;
}

void SimPlatformAttach(sim::Simulator* simulator);
sim::Simulator* SimPlatformAttached();

// The simulator side's table, for builds that combine it with another side.
const PlatformApi& SimPlatformApi();
