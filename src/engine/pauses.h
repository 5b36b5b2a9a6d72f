// Every pause the engine makes goes through here, so the agent protocol can
// tell how long a failing modem has kept the update waiting: the platform has
// no clock, but the engine's own pauses are what such a wait consists of.
#pragma once

#include <cstdint>

// Blocks the worker for the given milliseconds (the platform's sleep).
void Pause(std::uint32_t milliseconds);

// Milliseconds paused since the program started; callers take differences.
std::uint64_t PausedMilliseconds();

// The time the same pauses took by the platform's clock, in microseconds:
// what a sleep really costs (Windows ends it on a timer tick; a test build may
// scale it down), for the time estimate to tell the pauses from the requests.
std::uint64_t PausedClockMicroseconds();
