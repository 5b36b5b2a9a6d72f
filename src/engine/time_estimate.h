// The run's elapsed time and an estimate of the time left, posted to the
// dialog as the run goes (PostRunTime). The writer and the verifier say where
// the run stands; the clock, the time spent in pauses and the driver
// requests sent say how fast it goes:
//
// - before the first sector is written there is no estimate;
// - while writing: the time per sector so far (from the end of the first,
//   which also waits for the agent to start, once there is a second), times
//   the sectors left, plus the read-back still to come: its requests times
//   the time the writing's short reads (its polls, requests of the
//   read-back's own kind) have taken, as the driver channel times them;
// - while reading back: the time per sector read so far, times the sectors
//   left, with the prediction counted as one sector already read, so that
//   the estimate does not jump when the read-back begins.
//
// The time after the read-back (the verdict, the clean-up) is not estimated:
// it is a few requests and the service's start.
//
// Outside a run (between EstimateRunEnds and the next EstimateRunStarts) the
// other operations do nothing.
#pragma once

#include <cstdint>

// RunUpdate begins: the elapsed time counts from here.
void EstimateRunStarts();
// The first sector is about to be written; sectors is how many will be. The
// read-back that follows is planned then, from the verifier's PlannedReadBack.
void EstimateWritingStarts(std::uint32_t sectors);
void EstimateSectorWritten();
// The read-back is about to begin: sectors to read, each requestsPerSector
// driver requests.
void EstimateReadBackStarts(std::uint32_t sectors, std::uint32_t requestsPerSector);
void EstimateSectorRead();
// RunUpdate ends, whichever way: the last post of the run.
void EstimateRunEnds();
