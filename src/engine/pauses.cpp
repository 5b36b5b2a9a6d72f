#include "engine/pauses.h"

#include "platform/platform.h"

namespace {

std::uint64_t g_pausedMs = 0;

}  // namespace

void Pause(std::uint32_t milliseconds) {
  Platform().sleep(milliseconds);
  g_pausedMs += milliseconds;
}

std::uint64_t PausedMilliseconds() { return g_pausedMs; }
