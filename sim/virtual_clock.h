// Simulated time. Nothing in the simulator waits for real: a sleep of the
// program advances this clock, and device timings (erase, programming, agent
// start) are measured against it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class VirtualClock {
 public:
  std::uint64_t NowMs() const { return nowMs_; }
  std::uint64_t SleptMs() const { return sleptMs_; }
  std::uint64_t Sleeps() const { return sleeps_; }

  // A sleep of the program: time passes, and whatever listens sees it.
  void Sleep(std::uint32_t milliseconds) {
    ++sleeps_;
    sleptMs_ += milliseconds;
    Advance(milliseconds);
  }

  void Advance(std::uint64_t milliseconds) {
    nowMs_ += milliseconds;
    for (auto& listener : listeners_) listener(nowMs_);
  }

  // Called after every advance with the new time.
  void OnAdvance(std::function<void(std::uint64_t)> listener) {
    listeners_.push_back(std::move(listener));
  }

 private:
  std::uint64_t nowMs_ = 0;
  std::uint64_t sleptMs_ = 0;
  std::uint64_t sleeps_ = 0;
  std::vector<std::function<void(std::uint64_t)>> listeners_;
};

}  // namespace sim
