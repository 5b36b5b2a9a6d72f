/*
 * Sleeps through the platform and totals both the requested and the measured time of each pause.
 */
#include "engine/pauses.h"

#include "platform/platform.h"

namespace {

// Running totals for the whole process; nothing here resets them.
std::uint64_t g_pausedMs = 0;
std::uint64_t g_pausedClockUs = 0;

}  // namespace

void Pause(std::uint32_t milliseconds) {
  const std::uint64_t before = Platform().monotonicMicroseconds();
  Platform().sleep(milliseconds);
  g_pausedClockUs += Platform().monotonicMicroseconds() - before;
  g_pausedMs += milliseconds;
}

std::uint64_t PausedMilliseconds() { return g_pausedMs; }

std::uint64_t PausedClockMicroseconds() { return g_pausedClockUs; }
