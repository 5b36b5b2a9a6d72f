/*
 * Supplies the simulator's table as the platform side a program links.
 */
#include "platform/sim/sim_platform.h"

const PlatformApi& PlatformLinkedSide() { return SimPlatformApi(); }
