// Placeholder until the geometry lands: a 64 KiB-sector, 16 MiB flash.
#include "engine/flash_geometry.h"

int DiscoverFlashGeometry() { return 0; }
FlashGeometry CurrentFlashGeometry() { return {0x10000, 0xBC000000, 0x1000000}; }
void FlashGeometryResetForTests() {}
