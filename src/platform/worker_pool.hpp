// The worker pool of a run: threads started only when a step has enough
// work for them, then kept for the steps after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace matriline {

class WorkerPool {
 public:
  // At most `most_threads` helper threads besides the threads that call in.
  explicit WorkerPool(unsigned most_threads = default_threads());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The machine's processors, within tuning::most_pool_threads.
  static unsigned default_threads();
  // The usual number of shares of a parallel step: up to
  // tuning::usual_threads, as the machine has.
  static unsigned usual_shares();
  // The processors this process may run on: those of its affinity mask
  // (which taskset or a container's CPU set may narrow), or else all those
  // online. One system call.
  static unsigned processors();
  unsigned most_threads() const { return most_; }
  // Helper threads started so far.
  unsigned started() const;

  // Runs job(share) once for every share below `shares` and waits. The
  // calling thread takes shares too, so a pool with no thread to spare runs
  // them all on it. Raises the first exception a share threw, once all
  // shares have run.
  void run(std::size_t shares, const std::function<void(std::size_t)>& job);

  // The part of `count` items that share `share` of `shares` takes: about
  // equal stretches, in order, that together cover every item once.
  struct Range {
    std::size_t begin, end;
  };
  static Range share_range(std::size_t count, std::size_t shares, std::size_t share) {
    return {count * share / shares, count * (share + 1) / shares};
  }
  // The same for the items from whole.begin to whole.end - 1 (say, every
  // unit but nobody, from 1).
  static Range share_range(Range whole, std::size_t shares, std::size_t share) {
    const Range r = share_range(whole.end - whole.begin, shares, share);
    return {whole.begin + r.begin, whole.begin + r.end};
  }
  // The same for `count` bytes, with every stretch but the last ending on
  // a multiple of `align` (a page, so that no two shares write one page);
  // a stretch may be empty.
  static Range aligned_share_range(std::size_t count, std::size_t shares, std::size_t share,
                                   std::size_t align) {
    const Range r = share_range(count, shares, share);
    return {r.begin / align * align, share + 1 == shares ? count : r.end / align * align};
  }
  // Runs job(begin, end, share) for each share's stretch of `count` items,
  // or of the items of `whole` (see share_range), and waits, as run() does.
  using RangeJob = std::function<void(std::size_t, std::size_t, std::size_t)>;
  void run_range(std::size_t count, std::size_t shares, const RangeJob& job) {
    run_range(Range{0, count}, shares, job);
  }
  void run_range(Range whole, std::size_t shares, const RangeJob& job);

  // Threads lent to one task: each runs task(i) for its own i. Destroying
  // a lease waits for its threads.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept;
    Lease& operator=(Lease&&) noexcept;
    ~Lease();
    // The threads lent, maybe fewer than asked for, maybe none.
    unsigned size() const { return size_; }
    // Waits until every lent thread's task has returned; raises the first
    // exception one threw.
    void wait();

   private:
    friend class WorkerPool;
    struct State;
    std::shared_ptr<State> state_;
    unsigned size_ = 0;
  };

  // Lends up to `count` idle threads (starting new ones within the limit)
  // to run task(i), i from 0. The task must outlive the lease.
  Lease lend(unsigned count, std::function<void(unsigned)> task);

 private:
  struct Worker;
  void serve(Worker& worker);

  const unsigned most_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;
};

}  // namespace matriline
