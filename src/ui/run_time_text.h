// What the window's caption adds to its title while an update runs: the time
// since the run began and, once the update's time estimate has one, the time
// it expects is left. Between two posts of the estimate both move with the
// clock, so the caption can change every second without waiting for the
// worker.
#pragma once

#include <cstdint>
#include <string>

struct RunTime {
  std::uint64_t elapsedMs;
  std::int64_t leftMs;  // negative: no estimate to show
};

// The run's time sinceMs after a post of elapsedMs and leftMs (as
// PostRunTime gives them): the elapsed time counts up, the time left counts
// down and stops at zero.
RunTime RunTimeAfter(std::uint32_t elapsedMs, std::int32_t leftMs, std::uint64_t sinceMs);

// " — прошло 1:23, осталось около 0:45", code page 1251. The elapsed time
// counts whole seconds gone, the time left the seconds begun; with no
// estimate, or one counted down to nothing while the run goes on, the
// elapsed time alone. An hour or more reads 1:02:03.
std::string RunTimeCaptionSuffix(const RunTime& time);
