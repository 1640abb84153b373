// The pool's threads, how a task is lent to them, and the parallel loop.
#include "platform/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "platform/processors.hpp"
#include "platform/tuning.hpp"

namespace matriline {

struct WorkerPool::Lease::State {
  std::mutex lock;
  std::condition_variable done;
  unsigned running = 0;
  std::exception_ptr failure;
  std::function<void(unsigned)> task;
};

// A thread of the pool. It waits on a lock of its own, so that the threads
// of one lease do not all wake on the pool's lock at once.
struct WorkerPool::Worker {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  std::shared_ptr<Lease::State> lease;  // the task lent to this thread, if any
  unsigned index = 0;                   // its i in that task
  bool stop = false;                    // the pool is closing
};

WorkerPool::WorkerPool(unsigned most_threads) : most_(most_threads) {}

WorkerPool::~WorkerPool() {
  for (auto& w : workers_) {
    {
      std::lock_guard guard(w->lock);
      w->stop = true;
    }
    w->wake.notify_one();
  }
  for (auto& w : workers_) w->thread.join();
}

unsigned WorkerPool::default_threads() {
  return std::max(1u, std::min(tuning::most_pool_threads, std::thread::hardware_concurrency()));
}

unsigned WorkerPool::usual_shares() {
  return std::max(1u, std::min(tuning::usual_threads, std::thread::hardware_concurrency()));
}

unsigned WorkerPool::processors() {
  return usable_processors();
}

unsigned WorkerPool::started() const {
  std::lock_guard guard(lock_);
  return static_cast<unsigned>(workers_.size());
}

WorkerPool::Lease WorkerPool::lend(unsigned count, std::function<void(unsigned)> task) {
  Lease lease;
  if (count == 0) return lease;
  auto state = std::make_shared<Lease::State>();
  state->task = std::move(task);
  std::vector<Worker*> lent;
  {
    std::lock_guard guard(lock_);
    while (lent.size() < count && !idle_.empty()) {
      lent.push_back(idle_.back());
      idle_.pop_back();
    }
    while (lent.size() < count && workers_.size() < most_) {
      auto worker = std::make_unique<Worker>();
      Worker* w = worker.get();
      try {
        w->thread = std::thread([this, w] { serve(*w); });
      } catch (const std::system_error&) {
        break;  // the system has no more threads to give: go on with those there are
      }
      workers_.push_back(std::move(worker));
      lent.push_back(w);
    }
    state->running = static_cast<unsigned>(lent.size());
  }
  for (unsigned i = 0; i < lent.size(); ++i) {
    Worker* w = lent[i];
    {
      std::lock_guard guard(w->lock);
      w->lease = state;
      w->index = i;
    }
    w->wake.notify_one();
  }
  lease.state_ = std::move(state);
  lease.size_ = static_cast<unsigned>(lent.size());
  return lease;
}

void WorkerPool::serve(Worker& w) {
  for (;;) {
    std::shared_ptr<Lease::State> state;
    unsigned index = 0;
    {
      std::unique_lock guard(w.lock);
      w.wake.wait(guard, [&] { return w.stop || w.lease != nullptr; });
      if (w.lease == nullptr) return;
      state = std::move(w.lease);
      w.lease = nullptr;
      index = w.index;
    }
    std::exception_ptr failure;
    try {
      state->task(index);
    } catch (...) {
      failure = std::current_exception();
    }
    // Idle again before the lease hears of it: a step that lends threads
    // right after the lease's wait finds this one.
    {
      std::lock_guard guard(lock_);
      idle_.push_back(&w);
    }
    {
      std::lock_guard done(state->lock);
      if (failure && !state->failure) state->failure = failure;
      --state->running;
    }
    state->done.notify_all();
  }
}

WorkerPool::Lease::Lease(Lease&& other) noexcept
    : state_(std::move(other.state_)), size_(std::exchange(other.size_, 0)) {}

WorkerPool::Lease& WorkerPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    if (state_) {
      std::unique_lock guard(state_->lock);
      state_->done.wait(guard, [&] { return state_->running == 0; });
    }
    state_ = std::move(other.state_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

WorkerPool::Lease::~Lease() {
  if (!state_) return;
  std::unique_lock guard(state_->lock);
  state_->done.wait(guard, [&] { return state_->running == 0; });
}

void WorkerPool::Lease::wait() {
  if (!state_) return;
  std::unique_lock guard(state_->lock);
  state_->done.wait(guard, [&] { return state_->running == 0; });
  if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
}

void WorkerPool::run(std::size_t shares, const std::function<void(std::size_t)>& job) {
  if (shares == 0) return;
  if (shares == 1) {
    job(0);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr first;
  std::mutex first_lock;
  auto take = [&](unsigned) {
    for (std::size_t share = next++; share < shares; share = next++) {
      try {
        job(share);
      } catch (...) {
        std::lock_guard guard(first_lock);
        if (!first) first = std::current_exception();
      }
    }
  };
  Lease helpers = lend(static_cast<unsigned>(std::min<std::size_t>(shares - 1, most_)), take);
  take(0);
  helpers.wait();
  if (first) std::rethrow_exception(first);
}

void WorkerPool::run_range(Range whole, std::size_t shares, const RangeJob& job) {
  run(shares, [&](std::size_t share) {
    const Range r = share_range(whole, shares, share);
    job(r.begin, r.end, share);
  });
}

}  // namespace matriline
