// The time and memory of a run's steps, for the run summary: the wall time
// of each step, and the process's resident memory as the system reports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace matriline {

// The process's resident memory in bytes: now, and the highest so far (its
// high-water mark); -1 where the system does not tell.
struct MemoryUse {
  std::int64_t resident = -1;
  std::int64_t peak = -1;
};
// From /proc/self/status (VmRSS, VmHWM); without it, the peak from getrusage.
MemoryUse memory_use();

// One step of a run: its name, its wall time, and the memory at its end.
struct StepUsage {
  std::string_view name;  // a literal: the names are fixed
  double seconds = 0;
  MemoryUse memory;
};

// The steps of a run in their order, each from the end of the one before
// (or from start()) to its own end. When off, it takes no time at all and
// keeps nothing, so that a run that asks for no summary pays nothing.
class StepLog {
 public:
  explicit StepLog(bool on = false) : on_(on) { start(); }
  bool on() const { return on_; }
  void start();
  // Ends the step `name` now.
  void end_step(std::string_view name);
  const std::vector<StepUsage>& steps() const { return steps_; }
  // The wall time from start() to now.
  double seconds_so_far() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool on_ = false;
  Clock::time_point start_{};
  Clock::time_point last_{};
  std::vector<StepUsage> steps_;
};

}  // namespace matriline
