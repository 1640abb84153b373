// The handler of SIGINT and SIGTERM, which notes the signal and nothing
// more, and the one place where the noted signal is kept.
#include "platform/interrupts.hpp"

#include <atomic>

namespace matriline {

namespace {

// A signal handler can reach nothing but a flag of static storage: this is
// the program's only such state, set by the handler and read by the writer
// and the long loops.
std::atomic<int> noted_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_signal(int signal) {
  noted_signal.store(signal, std::memory_order_relaxed);
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
  noted_signal.store(0, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a run blocked on a pipe or a device is woken.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, &old_interrupt_);
  ::sigaction(SIGTERM, &action, &old_terminate_);
}

InterruptCatcher::~InterruptCatcher() {
  ::sigaction(SIGINT, &old_interrupt_, nullptr);
  ::sigaction(SIGTERM, &old_terminate_, nullptr);
  noted_signal.store(0, std::memory_order_relaxed);
}

int interrupt_signal() noexcept {
  return noted_signal.load(std::memory_order_relaxed);
}

}  // namespace matriline
