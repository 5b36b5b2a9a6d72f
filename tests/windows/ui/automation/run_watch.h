// A run watched from two threads of this process while the automation's
// main thread does its checks: one reads the dialog's caption every few tens
// of milliseconds (the time shown, and the moment the run ends), the other
// sends the dialog a probe message every few milliseconds and times its
// answer (how long the window would leave a user waiting).
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

struct CaptionSample {
  double atS;            // since the watch started
  std::wstring caption;
};

// The caption's time, read back: seconds, or -1 where the caption shows none.
struct ShownRunTime {
  bool timed = false;    // the run's time, then the title
  int elapsedS = -1;
  int leftS = -1;
};
ShownRunTime ReadRunTime(const std::wstring& caption, const std::wstring& title);

class RunWatch {
 public:
  RunWatch(HWND dialog, HWND exitButton);
  ~RunWatch();
  RunWatch(const RunWatch&) = delete;
  RunWatch& operator=(const RunWatch&) = delete;

  // Call just before the run is started; Stop once it has ended.
  void Start();
  void Stop();

  // The first moment the watch saw Exit enabled again, or -1.
  double EndS() const { return endS_; }
  const std::vector<CaptionSample>& Captions() const { return captions_; }

  // The probe's answers: the longest, where, and a histogram.
  struct Probe {
    std::size_t answers = 0;
    std::size_t unanswered = 0;  // not answered within the probe's timeout
    double longestMs = 0;
    double longestAtS = 0;
    std::vector<std::size_t> histogram;  // by PROBE_BUCKETS_MS
  };
  const Probe& Probes() const { return probe_; }
  static const std::vector<double>& ProbeBucketsMs();

 private:
  void ReadCaptions();
  void SendProbes();
  double Now() const;

  HWND dialog_;
  HWND exit_;
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER started_{};
  std::atomic<bool> stop_{false};
  std::thread captionThread_;
  std::thread probeThread_;
  std::vector<CaptionSample> captions_;
  std::atomic<double> endS_{-1};
  Probe probe_;
};

// The figures of a watched run, printed (never judged): the probe's answers,
// and the caption's time left against the run's true end (the moment Exit
// came back), as the time estimate's benchmark measures it.
void PrintProbeFigures(const RunWatch& watch);
void PrintEstimateFigures(const RunWatch& watch, const std::wstring& title);
