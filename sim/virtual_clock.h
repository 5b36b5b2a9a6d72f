// Simulated time. Nothing in the simulator waits for real: a sleep of the
// program advances this clock, and device timings (erase, programming, agent
// start) are measured against it. It counts microseconds, so that requests
// that cost less than a millisecond each add up exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class VirtualClock {
 public:
  std::uint64_t NowMs() const { return nowUs_ / 1000; }
  std::uint64_t NowUs() const { return nowUs_; }
  std::uint64_t SleptMs() const { return sleptMs_; }
  std::uint64_t Sleeps() const { return sleeps_; }

  // A sleep of the program: time passes, and whatever listens sees it.
  void Sleep(std::uint32_t milliseconds) {
    ++sleeps_;
    sleptMs_ += milliseconds;
    Advance(milliseconds);
  }

  void Advance(std::uint64_t milliseconds) { AdvanceUs(milliseconds * 1000); }

  void AdvanceUs(std::uint64_t microseconds) {
    const std::uint64_t beforeMs = NowMs();
    nowUs_ += microseconds;
    if (microseconds != 0 && NowMs() == beforeMs) return;
    // By index: a listener may add or remove listeners while it runs.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (listeners_[i]) listeners_[i](NowMs());
    }
  }

  // Called after every advance with the new time in milliseconds, except
  // after a part of a millisecond that does not reach the next one. Returns
  // an id for RemoveListener (a model that goes away before the clock does).
  std::size_t OnAdvance(std::function<void(std::uint64_t)> listener) {
    listeners_.push_back(std::move(listener));
    return listeners_.size() - 1;
  }
  void RemoveListener(std::size_t id) {
    if (id < listeners_.size()) listeners_[id] = nullptr;
  }

 private:
  std::uint64_t nowUs_ = 0;
  std::uint64_t sleptMs_ = 0;
  std::uint64_t sleeps_ = 0;
  std::vector<std::function<void(std::uint64_t)>> listeners_;
};

}  // namespace sim
