// The ordered pipeline: items taken strictly in index order, never more than
// the window under way, every consumed item finished behind, early stops and
// exceptions that end every thread, on pools with and without threads.
#include "platform/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/worker_pool.hpp"

namespace matriline {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);
constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

// Waits, with a bound so generous that only a deadlock reaches it.
template <class Ready>
void await(std::mutex& lock, std::condition_variable& changed, Ready ready, const char* what) {
  std::unique_lock guard(lock);
  if (!changed.wait_for(guard, std::chrono::minutes(1), ready))
    ADD_FAILURE() << "still waiting for " << what;
}

// Runs f; if it has not returned within a minute, the pipeline is stuck and
// the program stops with a message rather than hang the suite.
void deadlock_guarded(const std::function<void()>& f) {
  std::mutex lock;
  std::condition_variable changed;
  bool returned = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::minutes(1), [&] { return returned; })) {
      std::fprintf(stderr, "run_ordered did not return within a minute: deadlock in %s\n",
                   testing::UnitTest::GetInstance()->current_test_info()->name());
      std::abort();
    }
  });
  std::exception_ptr failure;
  try {
    f();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard guard(lock);
    returned = true;
  }
  changed.notify_all();
  watchdog.join();
  if (failure) std::rethrow_exception(failure);
}

// What an item carries: different for every index, so that a slot read too
// early or too late shows.
std::uint64_t value_of(std::size_t i) {
  return i * 2654435761u % 1000003u + 1;
}

// A few tens of microseconds, different from item to item, so that the
// producers finish in shuffled order. Nothing depends on how long.
void shuffle(std::size_t i, std::size_t salt) {
  std::this_thread::sleep_for(std::chrono::microseconds((i * 7919 + salt) % 5 * 20));
}

std::vector<std::size_t> first(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

enum class Behind { none, shared_slot, own_storage };
enum class Stage { none, producer, consumer, behind };

struct Shape {
  const char* name;
  unsigned pool_threads;
  unsigned producers;
  std::size_t window;
  Behind behind;
  std::size_t behind_window;  // with own_storage
  bool wake_producers;
  // Where the items are made and finished: on the calling thread, or on
  // threads lent by the pool (a new pool lends all it may).
  bool produced_here;
  bool finished_here;
  // The calling thread makes item 0 (PipelineShape::first_here).
  bool first_here = false;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

// One pipeline run over items that carry value_of(i) through the slots (and
// the stage behind's storage), checking as it goes what each stage may see.
class Trial {
 public:
  explicit Trial(const Shape& s) : s_(s), pool_(s.pool_threads), slots_(s.window) {
    if (s.behind == Behind::own_storage) storage_.resize(s.behind_window);
  }

  // Items: `count`; produce(last) returns false; consume(stop_after)
  // returns false; `thrower` throws at item `throw_at`.
  std::size_t count = unbounded;
  std::size_t last = none;
  std::size_t stop_after = none;
  Stage thrower = Stage::none;
  std::size_t throw_at = none;
  // Called in produce(i) before the item is made, and in behind(i) before
  // it is finished.
  std::function<void(std::size_t)> before_produce;
  std::function<void(std::size_t)> before_finish;
  // Called in produce(i) once the item is made, and in consume(i) once it
  // is taken.
  std::function<void(std::size_t)> after_produce;
  std::function<void(std::size_t)> after_consume;

  std::vector<std::size_t> consumed;
  std::vector<std::size_t> finished;

  void run() {
    PipelineShape shape;
    shape.count = count;
    shape.window = s_.window;
    shape.behind_window = s_.behind == Behind::own_storage ? s_.behind_window : 0;
    shape.producers = s_.producers;
    shape.wake_producers = s_.wake_producers;
    shape.first_here = s_.first_here;
    caller_ = std::this_thread::get_id();
    std::function<void(std::size_t)> behind;
    if (s_.behind != Behind::none) behind = [&](std::size_t i) { finish(i); };
    try {
      deadlock_guarded([&] {
        run_ordered(
            pool_, shape, [&](std::size_t i) { return produce(i); },
            [&](std::size_t i) { return consume(i); }, behind);
      });
    } catch (...) {
      end_run();
      throw;
    }
    end_run();
  }

  // The threads each stage ran on, and how they relate to the caller.
  void expect_threads() const {
    std::lock_guard guard(lock_);
    EXPECT_EQ(consumer_threads_, std::set<std::thread::id>{caller_});
    if (s_.produced_here) {
      EXPECT_EQ(producer_threads_, std::set<std::thread::id>{caller_});
    } else if (s_.first_here) {
      EXPECT_EQ(item0_thread_, caller_);
      EXPECT_LE(producer_threads_.size(), s_.producers + 1);
    } else {
      EXPECT_EQ(producer_threads_.count(caller_), 0u);
      EXPECT_LE(producer_threads_.size(), s_.producers);
    }
    if (s_.behind == Behind::none) return;
    if (s_.finished_here) {
      EXPECT_EQ(finisher_threads_, std::set<std::thread::id>{caller_});
    } else {
      EXPECT_EQ(finisher_threads_.size(), 1u);
      EXPECT_EQ(finisher_threads_.count(caller_), 0u);
    }
  }

  // What `finished` holds when items 0 to n - 1 were taken.
  std::vector<std::size_t> finished_of(std::size_t n) const {
    return s_.behind == Behind::none ? std::vector<std::size_t>{} : first(n);
  }

  WorkerPool& pool() { return pool_; }

 private:
  // Every call: counted while it runs, and never after run_ordered returned.
  struct Call {
    explicit Call(Trial& t) : t(t) {
      EXPECT_FALSE(t.returned_.load()) << "called after run_ordered returned";
      t.active_.fetch_add(1);
    }
    ~Call() { t.active_.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Trial& t;
  };

  void end_run() {
    EXPECT_EQ(active_.load(), 0) << "a stage still runs after run_ordered returned";
    returned_ = true;
  }

  void note_thread(std::set<std::thread::id>& threads) {
    std::lock_guard guard(lock_);
    threads.insert(std::this_thread::get_id());
  }

  bool produce(std::size_t i) {
    Call call(*this);
    note_thread(producer_threads_);
    if (i == 0) {
      std::lock_guard guard(lock_);
      item0_thread_ = std::this_thread::get_id();
    }
    // Item i may start only once item i - window is through.
    EXPECT_LT(i, through_.load() + s_.window) << "item " << i << " started too early";
    if (before_produce) before_produce(i);
    shuffle(i, 0);
    if (thrower == Stage::producer && i == throw_at)
      throw std::runtime_error("producer " + std::to_string(i));
    slots_[i % s_.window] = value_of(i);
    if (after_produce) after_produce(i);
    return i != last;
  }

  bool consume(std::size_t i) {
    Call call(*this);
    note_thread(consumer_threads_);
    EXPECT_EQ(i, consumed.size()) << "taken out of order";
    EXPECT_EQ(slots_[i % s_.window], value_of(i)) << "item " << i;
    if (s_.behind == Behind::own_storage) {
      EXPECT_LT(i, finished_count_.load() + s_.behind_window)
          << "item " << i << " taken while its place behind is in use";
      storage_[i % s_.behind_window] = slots_[i % s_.window];
    }
    consumed.push_back(i);
    if (s_.behind != Behind::shared_slot) through_ = i + 1;
    if (after_consume) after_consume(i);
    if (thrower == Stage::consumer && i == throw_at)
      throw std::runtime_error("consumer " + std::to_string(i));
    return i != stop_after;
  }

  void finish(std::size_t i) {
    Call call(*this);
    note_thread(finisher_threads_);
    EXPECT_EQ(i, finished.size()) << "finished out of order";
    if (before_finish) before_finish(i);
    shuffle(i, 3);
    const std::uint64_t value =
        s_.behind == Behind::shared_slot ? slots_[i % s_.window] : storage_[i % s_.behind_window];
    EXPECT_EQ(value, value_of(i)) << "item " << i << " finished";
    finished.push_back(i);
    if (thrower == Stage::behind && i == throw_at)
      throw std::runtime_error("behind " + std::to_string(i));
    finished_count_ = i + 1;
    if (s_.behind == Behind::shared_slot) through_ = i + 1;
  }

  const Shape s_;
  WorkerPool pool_;
  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> storage_;
  std::atomic<std::size_t> through_{0};  // items whose slot is free again
  std::atomic<std::size_t> finished_count_{0};
  std::atomic<int> active_{0};
  std::atomic<bool> returned_{false};
  mutable std::mutex lock_;
  std::thread::id caller_;
  std::thread::id item0_thread_;
  std::set<std::thread::id> producer_threads_, consumer_threads_, finisher_threads_;
};

// A pool of no threads or no producers runs everything (but a stage behind
// that gets a thread) on the calling thread; the results are the same.
const Shape shapes[] = {
    {"NoPoolThreads", 0, 4, 3, Behind::none, 0, false, true, true},
    {"NoPoolThreadsSharedSlot", 0, 2, 3, Behind::shared_slot, 0, false, true, true},
    {"NoPoolThreadsOwnStorage", 0, 2, 2, Behind::own_storage, 3, false, true, true},
    {"NoProducers", 4, 0, 3, Behind::none, 0, false, true, true},
    {"NoProducersSharedSlot", 4, 0, 2, Behind::shared_slot, 0, false, true, false},
    {"NoProducersOwnStorage", 4, 0, 2, Behind::own_storage, 4, false, true, false},
    {"OnlyThreadGoesBehind", 1, 2, 3, Behind::own_storage, 2, false, true, false},
    {"OneProducer", 4, 1, 4, Behind::none, 0, false, false, true},
    {"FourProducers", 4, 4, 6, Behind::none, 0, false, false, true},
    {"FourProducersWoken", 4, 4, 2, Behind::none, 0, true, false, true},
    {"ProducersSharedSlot", 5, 3, 4, Behind::shared_slot, 0, false, false, false},
    {"ProducersOwnStorage", 5, 3, 2, Behind::own_storage, 3, false, false, false},
    {"ProducersOwnStorageWoken", 5, 3, 3, Behind::own_storage, 1, true, false, false},
    // Woken producers that wait for a slot which only the stage behind frees.
    {"ProducersSharedSlotWoken", 3, 2, 2, Behind::shared_slot, 0, true, false, false},
    // The calling thread makes the first item, the producers the others.
    {"FirstHere", 4, 3, 4, Behind::none, 0, false, false, true, true},
    {"FirstHereOneProducerWoken", 2, 1, 2, Behind::none, 0, true, false, true, true},
    {"FirstHereOwnStorage", 5, 3, 3, Behind::own_storage, 2, false, false, false, true},
    {"FirstHereSharedSlot", 4, 2, 2, Behind::shared_slot, 0, false, false, false, true},
    {"FirstHereNoPoolThreads", 0, 2, 3, Behind::none, 0, false, true, true, true},
};

class OrderedPipeline : public testing::TestWithParam<Shape> {};

TEST_P(OrderedPipeline, TakesAndFinishesEveryItemInOrder) {
  Trial t(GetParam());
  t.count = 60;
  t.run();
  EXPECT_EQ(t.consumed, first(60));
  EXPECT_EQ(t.finished, t.finished_of(60));
  t.expect_threads();
}

TEST_P(OrderedPipeline, ProducerEndsAnUnboundedList) {
  Trial t(GetParam());
  t.last = 29;
  t.run();
  EXPECT_EQ(t.consumed, first(30));
  EXPECT_EQ(t.finished, t.finished_of(30));
}

// Items under way when the consumer stops are dropped, but every item it
// took is finished behind, and the call returns although the list is endless.
TEST_P(OrderedPipeline, ConsumerStopsEarly) {
  for (std::size_t stop : {std::size_t{0}, std::size_t{17}}) {
    SCOPED_TRACE(testing::Message() << "stop after item " << stop);
    Trial t(GetParam());
    t.stop_after = stop;
    t.run();
    EXPECT_EQ(t.consumed, first(stop + 1));
    EXPECT_EQ(t.finished, t.finished_of(stop + 1));
  }
}

// At the first item (which the calling thread may make) and at a later one.
TEST_P(OrderedPipeline, ExceptionReachesTheCallerAndEveryThreadEnds) {
  std::vector<Stage> stages = {Stage::producer, Stage::consumer};
  if (GetParam().behind != Behind::none) stages.push_back(Stage::behind);
  for (const std::size_t at : {std::size_t{0}, std::size_t{13}}) {
    for (Stage stage : stages) {
      Trial t(GetParam());
      t.thrower = stage;
      t.throw_at = at;
      const std::string expected = (stage == Stage::producer   ? "producer "
                                    : stage == Stage::consumer ? "consumer "
                                                               : "behind ") +
                                   std::to_string(at);
      SCOPED_TRACE(expected);
      try {
        t.run();
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
      // Items stay in order up to the failure; the failing item is never
      // taken if it was never made, and nothing is taken after the consumer
      // failed.
      if (stage == Stage::producer) {
        EXPECT_LE(t.consumed.size(), at);
      }
      if (stage == Stage::consumer) {
        EXPECT_EQ(t.consumed, first(at + 1));
      }
      EXPECT_EQ(t.consumed, first(t.consumed.size()));
      if (stage == Stage::behind) {
        EXPECT_EQ(t.finished, first(at + 1));
      }
      // The pool is whole again.
      std::atomic<int> shares{0};
      t.pool().run(8, [&](std::size_t) { shares.fetch_add(1); });
      EXPECT_EQ(shares.load(), 8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedPipeline, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                           return std::string(info.param.name);
                         });

// Producers made to finish out of order (each even item waits until the odd
// item after it is made): the consumer still takes them in index order.
TEST(OrderedPipeline, ProducersFinishingOutOfOrderAreTakenInOrder) {
  for (Behind behind : {Behind::none, Behind::shared_slot, Behind::own_storage}) {
    SCOPED_TRACE(testing::Message() << "stage behind " << static_cast<int>(behind));
    Trial t({"OutOfOrder", 5, 4, 4, behind, 2, false, false, false});
    std::mutex lock;
    std::condition_variable made;
    std::vector<std::size_t> made_order;
    t.count = 40;
    t.before_produce = [&](std::size_t i) {
      if (i % 2 == 0)
        await(
            lock, made,
            [&] {
              return std::find(made_order.begin(), made_order.end(), i + 1) != made_order.end();
            },
            "the odd item");
    };
    t.after_produce = [&](std::size_t i) {
      {
        std::lock_guard guard(lock);
        made_order.push_back(i);
      }
      made.notify_all();
    };
    t.run();
    EXPECT_EQ(t.consumed, first(40));
    EXPECT_EQ(t.finished, t.finished_of(40));
    ASSERT_EQ(made_order.size(), 40u);
    EXPECT_NE(made_order, first(40));
    EXPECT_EQ(std::set<std::size_t>(made_order.begin(), made_order.end()).size(), 40u);
  }
}

// The window is used in full: `window` items are made at the same time. With
// storage of its own behind, a slot is free once its item is taken, before it
// is finished: item `window` is made while item 0 is still being finished.
TEST(OrderedPipeline, WindowFillsAndOwnStorageFreesTheSlotOnceTaken) {
  Trial t({"Window", 4, 3, 3, Behind::own_storage, 2, false, false, false});
  std::mutex lock;
  std::condition_variable changed;
  std::size_t making = 0;
  bool made_window = false;
  t.count = 20;
  t.before_produce = [&](std::size_t i) {
    {
      std::lock_guard guard(lock);
      if (i < 3) ++making;
      if (i == 3) made_window = true;
    }
    changed.notify_all();
    if (i < 3)
      await(
          lock, changed, [&] { return making == 3; }, "three items under way");
  };
  t.before_finish = [&](std::size_t i) {
    if (i == 0)
      await(
          lock, changed, [&] { return made_window; }, "item 3 to start");
  };
  t.run();
  EXPECT_EQ(t.consumed, first(20));
  EXPECT_EQ(t.finished, first(20));
}

// Producers woken as items are taken, over slots that the stage behind
// reads: such a slot is free only once its item is finished, so finishing
// must wake them too. Each item here is finished only once the consumer has
// taken all that the window allows and waits for the next.
TEST(OrderedPipeline, FinishingWakesProducersThatWaitForTheSlot) {
  Trial t({"SharedSlotWoken", 3, 2, 2, Behind::shared_slot, 0, true, false, false});
  std::mutex lock;
  std::condition_variable changed;
  std::size_t taken = 0;
  t.count = 20;
  t.after_consume = [&](std::size_t i) {
    {
      std::lock_guard guard(lock);
      taken = i + 1;
    }
    changed.notify_all();
  };
  t.before_finish = [&](std::size_t i) {
    await(
        lock, changed, [&] { return taken >= std::min<std::size_t>(i + 2, 20); },
        "the consumer to take the window");
    // Time for the consumer to go back to waiting; only the fault needs it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  t.run();
  EXPECT_EQ(t.consumed, first(20));
  EXPECT_EQ(t.finished, first(20));
}

}  // namespace
}  // namespace matriline
