// Produce ahead, consume in order: items made on pool threads, a bounded
// window ahead, taken strictly in index order by the calling thread, and
// optionally finished behind it, in order, on one more thread.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/worker_pool.hpp"

namespace matriline {

struct PipelineShape {
  // Items 0 to count - 1; an item's producer may end the list sooner.
  std::size_t count = static_cast<std::size_t>(-1);
  // Items under way at most: produced, or being produced, and not yet
  // through every stage. Item i may start only once item i - window is
  // through; callers keep `window` slots and use slot i % window.
  std::size_t window = 2;
  // With a stage behind: 0 when that stage reads the item's slot, which is
  // then free only once the item is finished. Otherwise the consumer moves
  // what the stage behind needs into storage of its own, of `behind_window`
  // places (item i in place i % behind_window): the slot is free once the
  // item is consumed, and the consumer waits while that many items are
  // still to be finished.
  std::size_t behind_window = 0;
  // Pool threads that produce, each item on one of them, claimed in index
  // order (with one producer the items are made one after another). With
  // none, or when the pool lends none, the calling thread makes each item
  // itself right before it takes it.
  unsigned producers = 1;
  // Wake the producers each time an item is taken. Otherwise a producer
  // that waits for room looks again every tuning::idle_poll, which spares
  // the consumer a wake-up per item when it is the one that sets the pace.
  bool wake_producers = false;
  // The calling thread makes item 0 itself, while the producers start on
  // the items after it: the first item then waits neither for a producer to
  // wake nor for the calling thread to be woken by it.
  bool first_here = false;
};

// Runs the pipeline and returns when every item it took is through:
// - produce(i) makes item i on a producer thread and returns false when it
//   is the last item;
// - consume(i) takes item i on the calling thread, in index order, and
//   returns false to stop early (items under way are dropped);
// - behind(i), when given, finishes item i after consume(i), in index
//   order, on a thread of its own (on the calling thread when none can be
//   had); every consumed item is finished, even after an early stop.
// An exception in any of them stops the pipeline; every thread ends, and the
// first exception is raised here.
void run_ordered(WorkerPool& pool, const PipelineShape& shape,
                 const std::function<bool(std::size_t)>& produce,
                 const std::function<bool(std::size_t)>& consume,
                 const std::function<void(std::size_t)>& behind = nullptr);

}  // namespace matriline
