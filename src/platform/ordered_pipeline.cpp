// The ordered pipeline's hand-over between producers, consumer and the
// stage behind it.
#include "platform/ordered_pipeline.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tuning.hpp"

namespace matriline {

namespace {

struct Pipeline {
  const PipelineShape& shape;
  const std::function<bool(std::size_t)>& produce;
  const std::function<void(std::size_t)>& behind;

  std::mutex lock;
  std::condition_variable to_produce;  // room ahead, or the end (see wake_producers)
  std::condition_variable to_consume;  // an item is ready, or a failure
  std::condition_variable to_finish;   // an item to finish behind, or the end
  std::vector<std::size_t> ready;      // per slot: the item made there, plus one
  std::size_t next = 0;                // the next item to claim
  std::size_t end;                     // items that exist, as far as known
  std::size_t consumed = 0;
  std::size_t finished = 0;  // items through the stage behind
  bool stopped = false;      // no more items are made or taken
  bool consuming = true;     // the consumer may take more
  std::exception_ptr failure;

  Pipeline(const PipelineShape& s, const std::function<bool(std::size_t)>& p,
           const std::function<void(std::size_t)>& b)
      : shape(s), produce(p), behind(b), ready(s.window, 0), end(s.count) {}

  // Items through every stage; an item may start when this is within the window.
  std::size_t through() const { return behind && shape.behind_window == 0 ? finished : consumed; }

  void fail(std::exception_ptr e) {
    {
      std::lock_guard guard(lock);
      if (!failure) failure = e;
      stopped = true;
      consuming = false;
    }
    to_produce.notify_all();
    to_consume.notify_all();
    to_finish.notify_all();
  }

  void producer() {
    try {
      for (;;) {
        std::size_t i;
        {
          std::unique_lock guard(lock);
          while (!stopped && next < end && next >= through() + shape.window) {
            if (shape.wake_producers)
              to_produce.wait(guard);
            else
              to_produce.wait_for(guard, tuning::idle_poll);
          }
          if (stopped || next >= end) return;
          i = next++;
        }
        const bool more = produce(i);
        {
          std::lock_guard guard(lock);
          ready[i % shape.window] = i + 1;
          if (!more && end > i + 1) end = i + 1;
        }
        to_consume.notify_one();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void finisher() {
    try {
      for (;;) {
        std::size_t i;
        {
          std::unique_lock guard(lock);
          // The consumer does not wake this thread for each item: it looks
          // every idle_poll (see PipelineShape::wake_producers).
          while (finished == consumed && consuming) to_finish.wait_for(guard, tuning::idle_poll);
          if (finished == consumed) return;
          i = finished;
        }
        behind(i);
        {
          std::lock_guard guard(lock);
          finished = i + 1;
        }
        // The consumer may wait for a slot, or for the storage of this stage;
        // producers that are woken rather than polling may wait for the
        // slot that this item held.
        to_consume.notify_one();
        if (shape.wake_producers && shape.behind_window == 0) to_produce.notify_all();
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }
};

}  // namespace

void run_ordered(WorkerPool& pool, const PipelineShape& shape,
                 const std::function<bool(std::size_t)>& produce,
                 const std::function<bool(std::size_t)>& consume,
                 const std::function<void(std::size_t)>& behind) {
  Pipeline p(shape, produce, behind);
  // However this function is left, the lent threads are told to end before
  // the leases wait for them: the ender is destroyed first.
  struct Ender {
    explicit Ender(Pipeline& pipeline) : p(pipeline) {}
    Ender(const Ender&) = delete;
    Ender& operator=(const Ender&) = delete;
    Pipeline& p;
    ~Ender() {
      {
        std::lock_guard guard(p.lock);
        p.stopped = true;
        p.consuming = false;
      }
      p.to_produce.notify_all();
      p.to_finish.notify_all();
    }
  };
  WorkerPool::Lease finishers;
  WorkerPool::Lease producers;
  std::optional<Ender> ender;
  ender.emplace(p);
  if (behind) finishers = pool.lend(1, [&](unsigned) { p.finisher(); });
  const bool finish_here = behind && finishers.size() == 0;
  // Item 0 is claimed before any producer starts, and made once they are.
  const bool first_here = shape.first_here && shape.producers > 0 && p.end > 0;
  if (first_here) p.next = 1;
  if (shape.producers > 0) producers = pool.lend(shape.producers, [&](unsigned) { p.producer(); });
  bool first_more = true;
  bool first_failed = false;
  if (first_here) {
    try {
      first_more = produce(0);
      std::lock_guard guard(p.lock);
      p.ready[0] = 1;
      if (!first_more) p.end = 1;
    } catch (...) {
      first_failed = true;
      p.fail(std::current_exception());
    }
  }

  if (producers.size() == 0) {
    // Everything on this thread, one item after another.
    try {
      for (std::size_t i = 0; !first_failed && i < p.end; ++i) {
        if (behind && !finish_here) {
          // The stage behind must be done with what item i reuses.
          std::unique_lock guard(p.lock);
          p.to_consume.wait(guard, [&] {
            const std::size_t room = shape.behind_window == 0 ? shape.window : shape.behind_window;
            return p.failure || i < p.finished + room;
          });
          if (p.failure) break;
        }
        if (!(i == 0 && first_here ? first_more : produce(i))) p.end = i + 1;
        const bool go_on = consume(i);
        {
          std::lock_guard guard(p.lock);
          p.consumed = i + 1;
        }
        if (finish_here) {
          behind(i);
          p.finished = i + 1;
        }
        if (!go_on) break;
      }
    } catch (...) {
      p.fail(std::current_exception());
    }
  } else {
    for (std::size_t i = 0;; ++i) {
      {
        std::unique_lock guard(p.lock);
        p.to_consume.wait(guard, [&] {
          return p.failure || i >= p.end ||
                 (p.ready[i % shape.window] == i + 1 &&
                  (finish_here || shape.behind_window == 0 || !behind ||
                   i < p.finished + shape.behind_window));
        });
        if (p.failure || i >= p.end) break;
      }
      bool go_on = false;
      try {
        go_on = consume(i);
        if (finish_here) {
          behind(i);
          std::lock_guard guard(p.lock);
          p.finished = i + 1;
        }
      } catch (...) {
        p.fail(std::current_exception());
        break;
      }
      {
        std::lock_guard guard(p.lock);
        p.consumed = i + 1;
        if (!go_on) p.stopped = true;
      }
      if (shape.wake_producers || !go_on) p.to_produce.notify_all();
      if (!go_on) break;
    }
  }
  ender.reset();
  producers.wait();
  finishers.wait();
  if (p.failure) std::rethrow_exception(p.failure);
}

}  // namespace matriline
