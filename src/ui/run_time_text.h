// What the window's caption puts before its title while an update runs: the
// time the update's estimate expects is left, once it has one, and the time
// since the run began. Before the title, because a long caption is cut at its
// end (this program's title fills the caption by itself), and the taskbar
// button shows the caption's start. The time since the run began is the
// dialog's own clock, from the moment it started the run, so it never steps
// back; the time left comes from the estimate's posts and counts down between
// them, so the caption can change every second without waiting for the
// worker.
#pragma once

#include <cstdint>
#include <string>

struct RunTime {
  std::uint64_t elapsedMs;
  std::int64_t leftMs;  // negative: no estimate to show
};

// The time left sinceMs after a post of leftMs (as PostRunTime gives it):
// counted down, never below zero; a post with no estimate stays negative.
std::int64_t TimeLeftAfter(std::int32_t leftMs, std::uint64_t sinceMs);

// "Осталось около 12 мин, прошло 1:23 — ", code page 1251, to go before the
// title. The time left is an estimate and reads as one, in words that no one
// takes for a time of day: whole minutes, rounded to the nearest ("около
// 1 ч 5 мин" from an hour on), and "меньше минуты" under a minute. The
// elapsed time counts whole seconds gone, like a stopwatch (1:02:03 from an
// hour on). With no estimate, or one counted down to nothing while the run
// goes on, the elapsed time alone: "Прошло 1:23 — ".
std::string RunTimeCaptionPrefix(const RunTime& time);
