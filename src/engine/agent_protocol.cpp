#include "engine/agent_protocol.h"

bool WaitAgentIdle() { return true; }
bool WaitAgentDone() { return true; }
bool ProgramSector(const void*, std::uint32_t, std::uint32_t, bool) { return true; }
bool ProgramFullSector(const void*, std::uint32_t) { return true; }
