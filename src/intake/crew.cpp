// The crew's threads and how a job is handed to them.
#include "intake/crew.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace matriline {

// Keeps threads waiting and hands them one job at a time. run publishes the job, the number of
// pending shares and a new generation under lock_, then works share 0 itself; each thread in serve
// wakes on the new generation, runs its share through attempt and counts itself off. Job, count
// and failures are shared by the whole crew, so calls of run must not overlap.
Crew::Crew(unsigned threads) {
  for (unsigned t = 1; t < threads; ++t) {
    try {
      threads_.emplace_back([this, t] { serve(t); });
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: go on with those there are
    }
  }
  // Sized only now, since size() counts the threads that did start. They leave failures_ alone
  // until the first run.
  failures_.resize(size());
}

Crew::~Crew() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto& t : threads_) t.join();
}

unsigned Crew::usual_size() {
  return std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
}

void Crew::run(const std::function<void(unsigned)>& job) {
  {
    std::lock_guard guard(lock_);
    job_ = &job;
    pending_ = size() - 1;
    ++generation_;
  }
  start_.notify_all();
  // attempt catches what share 0 throws, so the wait below is still reached and `job` stays alive
  // while other threads use it.
  attempt(0, job);
  std::unique_lock guard(lock_);
  done_.wait(guard, [&] { return pending_ == 0; });
  job_ = nullptr;
  for (std::exception_ptr& failure : failures_)
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

void Crew::attempt(unsigned t, const std::function<void(unsigned)>& job) {
  try {
    job(t);
  } catch (...) {
    failures_[t] = std::current_exception();
  }
}

void Crew::serve(unsigned t) {
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(unsigned)>* job;
    {
      std::unique_lock guard(lock_);
      // Comparing generations makes a thread run each job once and go back to sleep after a
      // spurious wake-up.
      start_.wait(guard, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      job = job_;
    }
    attempt(t, *job);
    {
      std::lock_guard guard(lock_);
      --pending_;
    }
    done_.notify_one();
  }
}

}  // namespace matriline
