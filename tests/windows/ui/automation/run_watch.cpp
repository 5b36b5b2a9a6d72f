/*
 * Times a run of the dialog from outside, then turns the samples into printed figures. Start sets
 * the time origin and launches the caption thread, plus two probe threads on request; Stop raises
 * one shared flag and joins them. Each thread fills its own results without a lock, so captions
 * and probe figures are for reading after Stop. ReadRunTime parses a caption back into seconds,
 * and the estimate figures replay the stored captions against the moment Exit came back.
 */
#include "run_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "resources/resource_ids.h"
#include "window_probe.h"

namespace {

constexpr DWORD CAPTION_PERIOD_MS = 20;
constexpr DWORD PROBE_PAUSE_MS = 2;
constexpr UINT PROBE_TIMEOUT_MS = 5000;
// "Осталось около 12 мин, прошло 1:23 — TITLE" ("около 1 ч 5 мин", "около
// 2 ч", "меньше минуты"), or "Прошло 1:23 — TITLE".
const wchar_t LEFT[] = L"Осталось ";
const wchar_t ABOUT[] = L"около ";
const wchar_t UNDER_A_MINUTE[] = L"меньше минуты";
// The leading space is part of the match: ReadNumber stops right after the last digit.
const wchar_t HOURS[] = L" ч";
const wchar_t MINUTES[] = L" мин";
// What "меньше минуты" is taken for in the figures: the middle of the minute.
constexpr int UNDER_A_MINUTE_S = 30;
const wchar_t LATER_ELAPSED[] = L", прошло ";
const wchar_t ELAPSED[] = L"Прошло ";
const wchar_t SEPARATOR[] = L" — ";

// The error of the time left as the estimate's benchmark defines it.
constexpr double ERROR_FLOOR_S = 5.0;
constexpr double SAMPLE_STEP_S = 0.1;
constexpr double CURVE[] = {0.25, 0.50, 0.75, 0.90};
// What the time left should keep to, from a tenth of the run on.
constexpr double GOAL = 0.20;

// "1:23" or "1:02:03" at text[at]; the seconds, or -1.
int ReadClock(const std::wstring& text, std::size_t& at) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  while (count < 3 && at < text.size() && iswdigit(text[at])) {
    int value = 0;
    while (at < text.size() && iswdigit(text[at])) value = value * 10 + (text[at++] - L'0');
    parts[count++] = value;
    // A colon is consumed only when a digit follows, so a stray one stays unread and ReadRunTime's
    // end-of-text test fails.
    if (at < text.size() && text[at] == L':' && at + 1 < text.size() && iswdigit(text[at + 1])) {
      ++at;
    } else {
      break;
    }
  }
  // A lone number is no clock. "1:02:03" gives 3600 + 120 + 3 = 3723.
  if (count == 2) return parts[0] * 60 + parts[1];
  if (count == 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  return -1;
}

// Needs at <= text.size(), since compare throws beyond that; at the very end it simply finds no
// match.
bool Follows(const std::wstring& text, std::size_t at, const wchar_t* part) {
  return text.compare(at, std::wcslen(part), part) == 0;
}

// Returns -1 and leaves at unmoved when no digit stands there.
int ReadNumber(const std::wstring& text, std::size_t& at) {
  if (at >= text.size() || !iswdigit(text[at])) return -1;
  int value = 0;
  while (at < text.size() && iswdigit(text[at])) value = value * 10 + (text[at++] - L'0');
  return value;
}

// "около 12 мин", "около 1 ч 5 мин", "около 2 ч" or "меньше минуты" at
// text[at]; the seconds, or -1.
int ReadEstimate(const std::wstring& text, std::size_t& at) {
  if (Follows(text, at, UNDER_A_MINUTE)) {
    at += std::wcslen(UNDER_A_MINUTE);
    return UNDER_A_MINUTE_S;
  }
  if (!Follows(text, at, ABOUT)) return -1;
  at += std::wcslen(ABOUT);
  int seconds = 0;
  int number = ReadNumber(text, at);
  if (number < 0) return -1;
  if (Follows(text, at, HOURS)) {
    at += std::wcslen(HOURS);
    seconds = number * 3600;
    // "около 2 ч, прошло" ends here with 7200. With "около 1 ч 5 мин" the minutes follow: 3600 +
    // 300 = 3900. The cursor next keeps at before the space unless a digit really follows it.
    if (!Follows(text, at, L" ")) return seconds;
    std::size_t next = at + 1;
    number = ReadNumber(text, next);
    if (number < 0) return seconds;
    at = next;
  }
  if (!Follows(text, at, MINUTES)) return -1;
  at += std::wcslen(MINUTES);
  return seconds + number * 60;
}

// What the caption showed at atS: the last change by then.
ShownRunTime ShownAt(const std::vector<CaptionSample>& captions, const std::wstring& title, double atS) {
  ShownRunTime shown;
  for (const CaptionSample& sample : captions) {
    // Samples are stored in time order, so the first later one ends the search. Before the first
    // sample the result stays at -1.
    if (sample.atS > atS) break;
    shown = ReadRunTime(sample.caption, title);
  }
  return shown;
}

}  // namespace

ShownRunTime ReadRunTime(const std::wstring& caption, const std::wstring& title) {
  ShownRunTime shown;
  const std::wstring tail = SEPARATOR + title;
  // The title is cut from the end; a caption of nothing but separator and title carries no time.
  if (caption.size() <= tail.size() || caption.compare(caption.size() - tail.size(), tail.size(), tail) != 0) return shown;
  const std::wstring head = caption.substr(0, caption.size() - tail.size());
  std::size_t at = 0;
  if (Follows(head, 0, LEFT)) {
    at = std::wcslen(LEFT);
    shown.leftS = ReadEstimate(head, at);
    if (shown.leftS < 0 || !Follows(head, at, LATER_ELAPSED)) return shown;
    at += std::wcslen(LATER_ELAPSED);
  } else if (Follows(head, 0, ELAPSED)) {
    at = std::wcslen(ELAPSED);
  } else {
    return shown;
  }
  shown.elapsedS = ReadClock(head, at);
  // Text left over after the clock means another form of caption, so timed stays false.
  shown.timed = shown.elapsedS >= 0 && at == head.size();
  return shown;
}

RunWatch::RunWatch(HWND dialog, HWND exitButton) : dialog_(dialog), exit_(exitButton) {
  QueryPerformanceFrequency(&frequency_);
  // One bucket more than there are limits, for times at or above the last limit.
  sent_.histogram.assign(ProbeBucketsMs().size() + 1, 0);
  posted_.histogram.assign(ProbeBucketsMs().size() + 1, 0);
}

void RunWatch::Probe::Add(double atS, double tookMs, bool answered) {
  if (answered) {
    ++answers;
  } else {
    ++unanswered;
  }
  if (tookMs > longestMs) {
    longestMs = tookMs;
    longestAtS = atS;
  }
  const std::vector<double>& buckets = ProbeBucketsMs();
  // upper_bound finds the first limit above the time: 5 ms counts under "<10 ms", and 250 ms gets
  // index 8, the open last bucket. Unanswered probes are counted here too, with the time spent
  // waiting.
  ++histogram[static_cast<std::size_t>(std::upper_bound(buckets.begin(), buckets.end(), tookMs) - buckets.begin())];
}

// Covers callers that return early: destroying a thread that is still joinable would terminate the
// process.
RunWatch::~RunWatch() { Stop(); }

const std::vector<double>& RunWatch::ProbeBucketsMs() {
  static const std::vector<double> buckets{1, 2, 5, 10, 20, 50, 100, 200};
  return buckets;
}

double RunWatch::Now() const {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - started_.QuadPart) / static_cast<double>(frequency_.QuadPart);
}

void RunWatch::Start(bool probes) {
  // Set before any thread exists, because all of them read started_ through Now without a lock.
  QueryPerformanceCounter(&started_);
  stop_ = false;
  captionThread_ = std::thread([this] { ReadCaptions(); });
  if (!probes) return;
  sentThread_ = std::thread([this] { SendProbes(); });
  postedThread_ = std::thread([this] { PostProbes(); });
}

// May be called again, as joined threads are skipped. It can block for seconds while a probe waits
// out its timeout.
void RunWatch::Stop() {
  stop_ = true;
  for (std::thread* thread : {&captionThread_, &sentThread_, &postedThread_})
    if (thread->joinable()) thread->join();
}

// Exit is disabled while the worker runs; the watch starts before the click
// that disables it, so the end counts only once it has been seen disabled.
void RunWatch::ReadCaptions() {
  bool seenRunning = false;
  while (!stop_) {
    const double at = Now();
    const std::wstring caption = WindowText(dialog_);
    // Only changes are stored, each with the time taken just before the caption was read.
    if (captions_.empty() || captions_.back().caption != caption) captions_.push_back({at, caption});
    const bool enabled = IsWindowEnabled(exit_) != FALSE;
    if (!enabled) seenRunning = true;
    if (seenRunning && enabled && endS_ < 0) endS_ = at;
    Sleep(CAPTION_PERIOD_MS);
  }
}

void RunWatch::SendProbes() {
  while (!stop_) {
    const double before = Now();
    DWORD_PTR answer = 0;
    const bool answered = SendMessageTimeoutW(dialog_, WM_NULL, 0, 0, SMTO_NORMAL, PROBE_TIMEOUT_MS, &answer) != 0;
    sent_.Add(before, (Now() - before) * 1000.0, answered);
    // A dialog that is merely slow goes on being probed; only a destroyed window ends the loop.
    if (!answered && !IsWindow(dialog_)) break;
    Sleep(PROBE_PAUSE_MS);
  }
}

// The posted probe moves the intro pane's caret between its first two
// positions, where nobody sees it (the pane hides its selection without the
// focus), and waits until the pane says it has moved.
void RunWatch::PostProbes() {
  const HWND intro = GetDlgItem(dialog_, IDC_INTRO);
  // Starts at 1 and alternates, so that each probe waits for a position the one before it did not
  // leave.
  WPARAM mark = 1;
  while (!stop_) {
    const double before = Now();
    PostMessageW(intro, EM_SETSEL, mark, static_cast<LPARAM>(mark));
    bool taken = false;
    while (!taken && Now() - before < PROBE_TIMEOUT_MS / 1000.0) {
      DWORD_PTR selection = 0;
      // This sent query overtakes the posted EM_SETSEL, so it reports the old position until the
      // dialog has worked through its queue to the probe.
      if (!SendMessageTimeoutW(intro, EM_GETSEL, 0, 0, SMTO_NORMAL, PROBE_TIMEOUT_MS, &selection)) break;
      taken = LOWORD(selection) == mark;
      if (!taken) Sleep(1);
    }
    posted_.Add(before, (Now() - before) * 1000.0, taken);
    if (!taken && !IsWindow(dialog_)) break;
    mark = 1 - mark;
    Sleep(PROBE_PAUSE_MS);
  }
  PostMessageW(intro, EM_SETSEL, 0, 0);
}

namespace {

void PrintProbe(const char* name, const RunWatch::Probe& probe) {
  const std::vector<double>& buckets = RunWatch::ProbeBucketsMs();
  std::printf("figure: %s: %zu answers, %zu unanswered within %u ms; longest %.1f ms at %.2f s; histogram:", name,
              probe.answers, probe.unanswered, PROBE_TIMEOUT_MS, probe.longestMs, probe.longestAtS);
  for (std::size_t i = 0; i < probe.histogram.size(); ++i) {
    if (i < buckets.size()) {
      std::printf(" <%g ms: %zu;", buckets[i], probe.histogram[i]);
    } else {
      std::printf(" >=%g ms: %zu\n", buckets.back(), probe.histogram[i]);
    }
  }
}

}  // namespace

void PrintProbeFigures(const RunWatch& watch) {
  PrintProbe("sent probe (WM_NULL, every 2 ms)", watch.SentProbes());
  PrintProbe("posted probe (waits in the queue, every 2 ms)", watch.PostedProbes());
  std::fflush(stdout);
}

void PrintEstimateFigures(const RunWatch& watch, const std::wstring& title) {
  const double end = watch.EndS();
  // No end was seen, and the percentages below divide by it.
  if (end <= 0) return;
  const std::vector<CaptionSample>& captions = watch.Captions();
  bool estimated = false;
  // Positive means too much time shown: 720 s shown with 600 s left is +0.2. Near the end the
  // floor divides: 30 s shown with 2 s left is 28 / 5 = 5.6. The lambda remembers in estimated
  // whether an estimate has appeared, so calls must go forward in time or set the flag first.
  auto errorAt = [&](double at) {
    const ShownRunTime shown = ShownAt(captions, title, at);
    const double truth = end - at;
    estimated = estimated || shown.leftS >= 0;
    // Before the first estimate all of it is missing; once there has been
    // one, a caption without the time left shows nothing left.
    if (shown.leftS < 0 && !estimated) return 1.0;
    const double left = shown.leftS < 0 ? 0.0 : shown.leftS;
    return (left - truth) / std::fmax(truth, ERROR_FLOOR_S);
  };
  double firstS = -1;
  for (const CaptionSample& sample : captions) {
    if (ReadRunTime(sample.caption, title).leftS >= 0) {
      firstS = sample.atS;
      break;
    }
  }
  double worst = 0;
  double worstAt = 0;
  double firstOverAt = -1;  // the first moment from 10 % on with an error over GOAL
  estimated = false;
  // Starts at 0, though the first tenth is not judged, so that an estimate shown there already
  // sets estimated.
  for (double at = 0; at <= end; at += SAMPLE_STEP_S) {
    const double error = errorAt(at);
    if (at < 0.1 * end) continue;
    if (std::fabs(error) > std::fabs(worst)) {
      worst = error;
      worstAt = at;
    }
    if (firstOverAt < 0 && std::fabs(error) > GOAL) firstOverAt = at;
  }
  std::printf("figure: estimate: run %.1f s, first time left at %.1f %%, worst error from 10 %% on %+.1f %% at %.0f %%, "
              "first over %.0f %% at %s;",
              end, firstS < 0 ? 100.0 : 100.0 * firstS / end, 100 * worst, 100 * worstAt / end, 100 * GOAL,
              firstOverAt < 0 ? "none" : (std::to_string(static_cast<int>(100 * firstOverAt / end)) + " %").c_str());
  for (double fraction : CURVE) {
    // The sweep has left the flag as it stood at the run's end, so it is set anew for each
    // fraction from the first estimate's time.
    estimated = firstS >= 0 && firstS <= fraction * end;
    std::printf(" at %.0f %%: %+.1f %%;", 100 * fraction, 100 * errorAt(fraction * end));
  }
  std::printf(" (error = (shown - true) / max(true, %.0f s))\n", ERROR_FLOOR_S);
  std::fflush(stdout);
}
