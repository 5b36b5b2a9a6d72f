// A whole update with every post of the run's time recorded against the
// seam's clock, and how far the time left it showed was from the truth. The
// accuracy test and the estimate's benchmark measure the same way:
//
// - what the user sees at a moment of the run is the last estimate posted by
//   then, counted down with the clock since its post and never below zero
//   (the dialog's caption moves between posts);
// - the truth is the time from that moment to the end of RunUpdate;
// - the error is (shown - true) / max(true, ERROR_FLOOR_US): relative to the
//   time left, except in the last seconds, where the caption's whole seconds
//   make an error of one second the least that can show;
// - moments are taken every SAMPLE_STEP_US and at every post; a moment with
//   no estimate shown yet counts as an error of 1 (all of it missing).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::uint64_t ERROR_FLOOR_US = 5'000'000;
inline constexpr std::uint64_t SAMPLE_STEP_US = 100'000;

struct TimedRunPost {
  std::uint64_t atUs;  // time of the post, from the run's start
  std::uint32_t elapsedMs;
  std::int32_t leftMs;
};

struct EstimatedRun {
  std::vector<TimedRunPost> posts;
  std::uint64_t durationUs = 0;  // time of the whole run
  bool updated = false;          // the log reported success
};

// Calls run with a dialog that records the posts (and drops the rest), timed
// by the seam's clock (the virtual clock of the world attached, or whatever
// clock a table installed over it reads); the dialog registered before is
// put back afterwards. The duration is the time run took by that clock.
EstimatedRun RecordRunTimes(void (*run)(void* context), void* context);

// The same for RunUpdate.
EstimatedRun RunUpdateRecordingTimes();

// The time left shown at atUs into the run, or -1 when no estimate is shown.
std::int64_t ShownLeftUs(const EstimatedRun& run, std::uint64_t atUs);

// The error at atUs, as defined above.
double ErrorAt(const EstimatedRun& run, std::uint64_t atUs);

// The error of largest size from the given fraction of the run to its end.
struct WorstError {
  double error;
  std::uint64_t atUs;
};
WorstError WorstErrorFrom(const EstimatedRun& run, double fraction);
