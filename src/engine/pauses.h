// Every pause the engine makes goes through here, so the agent protocol can
// tell how long a failing modem has kept the update waiting: the platform has
// no clock, but the engine's own pauses are what such a wait consists of.
#pragma once

#include <cstdint>

// Blocks the worker for the given milliseconds (the platform's sleep).
void Pause(std::uint32_t milliseconds);

// Milliseconds paused since the program started; callers take differences.
std::uint64_t PausedMilliseconds();
