// Interrupt requests (SIGINT, SIGTERM) noted while a run writes its files,
// so that the run can stop where it checks, remove its temporary files and
// end as a shell reports a run that such a signal ended.
#pragma once

#include <signal.h>

#include <exception>

namespace matriline {

// While one exists, SIGINT and SIGTERM only note the signal: the handler
// stores its number and does nothing else, and a blocking system call that
// it interrupts returns EINTR. The handlers from before come back when it
// goes. One at a time.
class InterruptCatcher {
 public:
  InterruptCatcher();
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  struct sigaction old_interrupt_ {};
  struct sigaction old_terminate_ {};
};

// The signal noted since the catcher was made, or 0.
int interrupt_signal() noexcept;

// Thrown where a noted signal is found: the run ends there.
class Interrupted : public std::exception {
 public:
  explicit Interrupted(int signal) : signal_(signal) {}
  int signal() const { return signal_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int signal_;
};

// Throws Interrupted when a signal was noted.
inline void stop_if_interrupted() {
  if (const int s = interrupt_signal(); s != 0) throw Interrupted(s);
}

}  // namespace matriline
