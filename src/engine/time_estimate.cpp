#include "engine/time_estimate.h"

#include <cstdint>

#include "device/driver_channel.h"
#include "engine/image_verifier.h"
#include "engine/pauses.h"
#include "platform/platform.h"
#include "ui/notification_sinks.h"

namespace {

// The three counters the estimate reads, at one moment.
struct Reading {
  std::uint64_t clockUs;
  std::uint64_t pausedUs;
  std::uint64_t requests;
};

// A stretch of sectors: the writing, or the read-back.
struct Stretch {
  Reading start;
  std::uint32_t sectors;
  std::uint32_t done;
};

enum class Phase { Outside, Preparing, Writing, ReadingBack };

Phase g_phase = Phase::Outside;
std::uint64_t g_runStartUs = 0;
Stretch g_writing{};
Stretch g_readBack{};
std::uint64_t g_firstSectorEndUs = 0;
std::uint64_t g_readBackRequests = 0;  // planned when the writing starts
std::uint32_t g_requestsPerSector = 0;
double g_requestUs = 0;  // the time a request takes, measured over the writing

Reading ReadNow() {
  return {Platform().monotonicMicroseconds(), PausedClockMicroseconds(), DriverRequestsSent()};
}

std::uint64_t Since(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

std::uint32_t Left(const Stretch& stretch) {
  return stretch.sectors > stretch.done ? stretch.sectors - stretch.done : 0;
}

std::int32_t Milliseconds(double microseconds) {
  const double ms = microseconds / 1000.0 + 0.5;
  if (ms <= 0) return 0;
  if (ms >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(ms);
}

void Post(std::uint64_t nowUs, std::int32_t leftMs) {
  const std::uint64_t elapsedMs = Since(g_runStartUs, nowUs) / 1000;
  PostRunTime(elapsedMs < UINT32_MAX ? static_cast<std::uint32_t>(elapsedMs) : UINT32_MAX, leftMs);
}

// The time a read-back request will take. The channel times the short reads
// the writing makes (its polls), which are requests of the read-back's own
// kind; the writing's time outside its pauses per request would count the
// host's and the driver's work on the sector's data too (staging, and in the
// simulator build the modelled agent), which the read-back does not have.
// Without a timed read, that time outside the pauses is all there is.
double TimePerRequest(const Reading& from, const Reading& to) {
  double shortRead = 0;
  if (ShortReadMicroseconds(&shortRead) != 0) return shortRead;
  const std::uint64_t requests = to.requests - from.requests;
  const std::uint64_t spent = Since(from.clockUs, to.clockUs);
  const std::uint64_t paused = Since(from.pausedUs, to.pausedUs);
  if (requests == 0 || spent <= paused) return 0;
  return static_cast<double>(spent - paused) / static_cast<double>(requests);
}

}  // namespace

void EstimateRunStarts() {
  const Reading now = ReadNow();
  g_phase = Phase::Preparing;
  g_runStartUs = now.clockUs;
  g_writing = {now, 0, 0};
  g_readBack = {now, 0, 0};
  g_readBackRequests = 0;
  g_requestsPerSector = 0;
  g_requestUs = 0;
  Post(now.clockUs, RUN_TIME_UNKNOWN);
}

void EstimateWritingStarts(std::uint32_t sectors) {
  if (g_phase == Phase::Outside) return;
  g_phase = Phase::Writing;
  g_writing = {ReadNow(), sectors, 0};
  const ReadBackPlan plan = PlannedReadBack();
  g_readBackRequests = std::uint64_t{plan.sectors} * plan.requestsPerSector;
}

// The first sector also waits for the agent to start (a few hundred
// milliseconds after the download); the sectors after it set the pace.
double TimePerSectorWritten(std::uint64_t nowUs) {
  if (g_writing.done == 1) {
    g_firstSectorEndUs = nowUs;
    return static_cast<double>(Since(g_writing.start.clockUs, nowUs));
  }
  return static_cast<double>(Since(g_firstSectorEndUs, nowUs)) / (g_writing.done - 1);
}

void EstimateSectorWritten() {
  if (g_phase != Phase::Writing) return;
  const Reading now = ReadNow();
  ++g_writing.done;
  const double perSector = TimePerSectorWritten(now.clockUs);
  g_requestUs = TimePerRequest(g_writing.start, now);
  Post(now.clockUs, Milliseconds(perSector * Left(g_writing) + g_requestUs * static_cast<double>(g_readBackRequests)));
}

void EstimateReadBackStarts(std::uint32_t sectors, std::uint32_t requestsPerSector) {
  if (g_phase == Phase::Outside) return;
  g_phase = Phase::ReadingBack;
  g_readBack = {ReadNow(), sectors, 0};
  g_requestsPerSector = requestsPerSector;
  Post(g_readBack.start.clockUs, Milliseconds(g_requestUs * sectors * requestsPerSector));
}

// The read-back's own pace, with the sector the writing's requests predict
// counted as one sector already read: a prediction a little off gives way to
// the measured pace over the first sectors instead of at once.
void EstimateSectorRead() {
  if (g_phase != Phase::ReadingBack) return;
  const Reading now = ReadNow();
  ++g_readBack.done;
  const std::uint32_t read = g_readBack.sectors - Left(g_readBack);
  const bool predicted = g_writing.done != 0;
  const double spent = static_cast<double>(Since(g_readBack.start.clockUs, now.clockUs)) +
                       (predicted ? g_requestUs * g_requestsPerSector : 0);
  const std::uint32_t counted = read + (predicted ? 1 : 0);
  const double perSector = counted != 0 ? spent / counted : 0;
  Post(now.clockUs, Milliseconds(perSector * Left(g_readBack)));
}

void EstimateRunEnds() {
  if (g_phase == Phase::Outside) return;
  g_phase = Phase::Outside;
  Post(Platform().monotonicMicroseconds(), RUN_TIME_ENDED);
}
