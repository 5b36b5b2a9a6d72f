/*
 * Runs a piece of work with a recording dialog in place of the registered one, then measures how
 * well the posted time left matched the time really left. Posts and the duration are taken from
 * one clock and one starting moment, so they can be compared directly. ShownLeftUs turns the posts
 * into what was shown at a moment, ErrorAt compares that with the truth, and WorstErrorFrom
 * searches the run for the largest deviation.
 */
#include "support/time_estimate_run.h"

#include <cmath>
#include <cstring>

#include "engine/update_procedure.h"
#include "platform/platform.h"
#include "ui/notification_sinks.h"

namespace {

std::uint64_t Now() { return Platform().monotonicMicroseconds(); }

class TimeRecorder : public MainDialogSink {
 public:
  explicit TimeRecorder(EstimatedRun& run) : run_(run) {}
  void AppendLogText(const char* text) override {
    // The whole text must match, line end included; a longer text containing it does not count.
    if (std::strcmp(text, "Модем успешно обновлен.\r\n") == 0) run_.updated = true;
  }
  void PostProgress(int, std::int32_t) override {}
  void PostRunTime(std::uint32_t elapsedMs, std::int32_t leftMs) override {
    run_.posts.push_back({Now() - startUs, elapsedMs, leftMs});
  }
  std::uint64_t startUs = 0;

 private:
  EstimatedRun& run_;
};

}  // namespace

EstimatedRun RecordRunTimes(void (*run)(void* context), void* context) {
  EstimatedRun recorded;
  TimeRecorder recorder(recorded);
  MainDialogSink* const before = g_pMainDialog;
  g_pMainDialog = &recorder;
  // Read just before the run, since each post's time and the duration are both counted from here.
  recorder.startUs = Now();
  run(context);
  recorded.durationUs = Now() - recorder.startUs;
  g_pMainDialog = before;
  return recorded;
}

EstimatedRun RunUpdateRecordingTimes() {
  return RecordRunTimes([](void*) { RunUpdate(); }, nullptr);
}

std::int64_t ShownLeftUs(const EstimatedRun& run, std::uint64_t atUs) {
  const TimedRunPost* last = nullptr;
  // Relies on posts being in time order. A post at exactly atUs counts, and of several at one time
  // the last wins.
  for (const TimedRunPost& post : run.posts) {
    if (post.atUs > atUs) break;
    last = &post;
  }
  // Tested before the sign check, so an ended run shows zero left rather than no estimate.
  if (last != nullptr && last->leftMs == RUN_TIME_ENDED) return 0;
  if (last == nullptr || last->leftMs < 0) return -1;
  // Widened before multiplying to avoid 32-bit overflow. 2000 ms posted at 1,000,000 us and read
  // at 1,500,000 us leaves 1,500,000 us.
  const std::int64_t left = std::int64_t{last->leftMs} * 1000 - static_cast<std::int64_t>(atUs - last->atUs);
  return left > 0 ? left : 0;
}

double ErrorAt(const EstimatedRun& run, std::uint64_t atUs) {
  const std::int64_t shown = ShownLeftUs(run, atUs);
  if (shown < 0) return 1.0;
  const double truth = static_cast<double>(run.durationUs > atUs ? run.durationUs - atUs : 0);
  // Positive when too much time was shown: 3 s shown with 1 s left gives 2 / 5 = 0.4, because the
  // floor replaces the smaller truth.
  return (static_cast<double>(shown) - truth) / std::fmax(truth, static_cast<double>(ERROR_FLOOR_US));
}

WorstError WorstErrorFrom(const EstimatedRun& run, double fraction) {
  const auto from = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(run.durationUs)));
  WorstError worst{0.0, from};
  auto look = [&](std::uint64_t atUs) {
    const double error = ErrorAt(run, atUs);
    // Sizes are compared but the sign is kept; on a tie the moment looked at first stays.
    if (std::fabs(error) > std::fabs(worst.error)) worst = {error, atUs};
  };
  for (std::uint64_t at = from; at <= run.durationUs; at += SAMPLE_STEP_US) look(at);
  // Just before each post as well: the counted-down estimate is as far from
  // the truth there as at its own post, and the truth is smaller.
  for (const TimedRunPost& post : run.posts) {
    // The strict test keeps the moment before the post inside the range, and keeps the unsigned
    // subtraction from wrapping at zero.
    if (post.atUs > from) look(post.atUs - 1);
    if (post.atUs >= from) look(post.atUs);
  }
  return worst;
}
