#include "engine/flash_access.h"

void UnprotectFlash() {}
void EraseFlashSector(std::uint32_t) {}
std::uint32_t ReadFlashWord(std::uint32_t) { return 0xDEADBEAF; }
int ReadFlash(void*, std::uint32_t, std::uint32_t) { return 1; }
void PrepareFlashRead() {}
void PrepareChip() {}
