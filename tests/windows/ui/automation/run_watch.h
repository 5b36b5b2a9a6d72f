// A run watched from three threads of this process while the automation's
// main thread does its checks: one reads the dialog's caption every few tens
// of milliseconds (the time shown, and the moment the run ends); one sends
// the dialog a probe message every few milliseconds and times its answer;
// one posts a probe every few milliseconds and times how long it waits in the
// dialog's queue (sent messages are taken before posted ones, and the user's
// input after both: a queue of posted work holds the input back while sent
// probes are still answered at once).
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

  // Call just before the run is started; Stop once it has ended. The probes
  // only with probes (they load the system's message traffic, which a
  // benchmark of the driver's requests shares).
  void Start(bool probes);
  void Stop();

  // The first moment the watch saw Exit enabled again, or -1.
  double EndS() const { return endS_; }
  const std::vector<CaptionSample>& Captions() const { return captions_; }

  // A probe's answers: the longest, where, and a histogram.
  struct Probe {
    std::size_t answers = 0;
    std::size_t unanswered = 0;  // not answered within the probe's timeout
    double longestMs = 0;
    double longestAtS = 0;
    std::vector<std::size_t> histogram;  // by ProbeBucketsMs
    void Add(double atS, double tookMs, bool answered);
  };
  const Probe& SentProbes() const { return sent_; }
  const Probe& PostedProbes() const { return posted_; }
  static const std::vector<double>& ProbeBucketsMs();

 private:
  void ReadCaptions();
  void SendProbes();
  void PostProbes();
  double Now() const;

  HWND dialog_;
  HWND exit_;
  LARGE_INTEGER frequency_{};
  LARGE_INTEGER started_{};
  std::atomic<bool> stop_{false};
  std::thread captionThread_;
  std::thread sentThread_;
  std::thread postedThread_;
  std::vector<CaptionSample> captions_;
  std::atomic<double> endS_{-1};
  Probe sent_;
  Probe posted_;
};

// The figures of a watched run, printed (never judged): the probe's answers,
// and the caption's time left against the run's true end (the moment Exit
// came back), as the time estimate's benchmark measures it.
void PrintProbeFigures(const RunWatch& watch);
void PrintEstimateFigures(const RunWatch& watch, const std::wstring& title);
