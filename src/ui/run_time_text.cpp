/*
 * Ages a posted pair of times by the clock and turns the result into caption text. The first step
 * keeps milliseconds and the second rounds them to seconds; neither keeps state between calls.
 */
#include "ui/run_time_text.h"

#include <cstdio>

namespace {

std::string Clock(std::uint64_t seconds) {
  char text[32];
  const auto hours = static_cast<unsigned long long>(seconds / 3600);
  const auto minutes = static_cast<unsigned>(seconds / 60 % 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", minutes, rest);
  }
  return text;
}

}  // namespace

RunTime RunTimeAfter(std::uint32_t elapsedMs, std::int32_t leftMs, std::uint64_t sinceMs) {
  RunTime time{std::uint64_t{elapsedMs} + sinceMs, leftMs};
  // A negative leftMs is a marker, not a time, so it passes through uncounted.
  if (leftMs >= 0) {
    const auto since = static_cast<std::int64_t>(sinceMs);
    time.leftMs = leftMs > since ? leftMs - since : 0;
  }
  return time;
}

std::string RunTimeCaptionPrefix(const RunTime& time) {
  const std::string elapsed = Clock(time.elapsedMs / 1000);
  // Adding 500 rounds to the nearest second: 499 ms gives 0 and drops the estimate, 500 ms gives
  // 1.
  const std::uint64_t left = time.leftMs > 0 ? (static_cast<std::uint64_t>(time.leftMs) + 500) / 1000 : 0;
  if (left == 0) return "Прошло " + elapsed + " — ";
  return "Осталось около " + Clock(left) + ", прошло " + elapsed + " — ";
}
