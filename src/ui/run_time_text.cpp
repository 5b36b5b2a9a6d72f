/*
 * Turns a run's two millisecond counts into the text that goes before the window's title.
 * RunTimeCaptionPrefix formats the elapsed time through Stopwatch and, while the time left is
 * positive, the remaining time through Estimate. TimeLeftAfter supplies that remaining time
 * between two posts. Nothing here keeps state, so each result depends on the arguments alone.
 */
#include "ui/run_time_text.h"

#include <cstdio>

namespace {

constexpr std::uint64_t MINUTE_MS = 60'000;

std::string Stopwatch(std::uint64_t seconds) {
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

// "меньше минуты", "около 12 мин", "около 1 ч 5 мин", "около 2 ч".
std::string Estimate(std::uint64_t leftMs) {
  if (leftMs < MINUTE_MS) return "меньше минуты";
  // Adding half a minute before dividing rounds to the nearest: 89,999 ms gives 1, 90,000 ms gives
  // 2. The hour branches test the rounded count, so 59 min 30 s already reads "около 1 ч".
  const std::uint64_t minutes = (leftMs + MINUTE_MS / 2) / MINUTE_MS;
  char text[48];
  if (minutes < 60) {
    std::snprintf(text, sizeof text, "около %llu мин", static_cast<unsigned long long>(minutes));
  } else if (minutes % 60 == 0) {
    std::snprintf(text, sizeof text, "около %llu ч", static_cast<unsigned long long>(minutes / 60));
  } else {
    std::snprintf(text, sizeof text, "около %llu ч %llu мин", static_cast<unsigned long long>(minutes / 60),
                  static_cast<unsigned long long>(minutes % 60));
  }
  return text;
}

}  // namespace

std::int64_t TimeLeftAfter(std::int32_t leftMs, std::uint64_t sinceMs) {
  if (leftMs < 0) return leftMs;
  const auto since = static_cast<std::int64_t>(sinceMs);
  return leftMs > since ? leftMs - since : 0;
}

std::string RunTimeCaptionPrefix(const RunTime& time) {
  const std::string elapsed = Stopwatch(time.elapsedMs / 1000);
  if (time.leftMs <= 0) return "Прошло " + elapsed + " — ";
  return "Осталось " + Estimate(static_cast<std::uint64_t>(time.leftMs)) + ", прошло " + elapsed + " — ";
}
