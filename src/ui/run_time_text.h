// What the window's caption puts before its title while an update runs: the
// time the update's estimate expects is left, once it has one, and the time
// since the run began. Before the title, because a long caption is cut at its
// end (this program's title fills the caption by itself), and the taskbar
// button shows the caption's start. Between two posts of the estimate both move with the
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

// "Осталось около 0:45, прошло 1:23 — ", code page 1251, to go before the
// title. The elapsed time counts whole seconds gone, like a stopwatch; the
// time left is an estimate, rounded to the nearest second so that it errs
// neither way. With no estimate, or one counted down to under half a second
// while the run goes on, the elapsed time alone: "Прошло 1:23 — ". An hour or
// more reads 1:02:03.
std::string RunTimeCaptionPrefix(const RunTime& time);
