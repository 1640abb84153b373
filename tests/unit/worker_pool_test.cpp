// The worker pool: every share runs once, threads start only when a job asks
// for them and serve the jobs after it, lent threads are never more than
// the pool has, and the processors it counts are those it may run on.
#include "platform/worker_pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace matriline {
namespace {

// Thread IDs seen by a job, each once.
class ThreadsSeen {
 public:
  void add() {
    std::lock_guard guard(lock_);
    ids_.insert(std::this_thread::get_id());
  }
  std::set<std::thread::id> ids() const {
    std::lock_guard guard(lock_);
    return ids_;
  }

 private:
  mutable std::mutex lock_;
  std::set<std::thread::id> ids_;
};

// Holds lent threads in their tasks until the test lets them go. Waiting
// has a generous bound so that a fault shows as a failure, not a hang.
class Gate {
 public:
  void open() {
    {
      std::lock_guard guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock guard(lock_);
    if (!opened_.wait_for(guard, std::chrono::minutes(1), [&] { return open_; }))
      ADD_FAILURE() << "the gate was never opened";
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct ShareCase {
  const char* name;
  unsigned threads;  // the pool's most_threads
  std::size_t shares;
};

void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.name;
}

class EveryShare : public testing::TestWithParam<ShareCase> {};

TEST_P(EveryShare, RunsOnceOnThePoolsThreadsAndTheCaller) {
  const ShareCase& c = GetParam();
  WorkerPool pool(c.threads);
  std::vector<std::atomic<int>> runs(c.shares);
  ThreadsSeen seen;
  pool.run(c.shares, [&](std::size_t share) {
    runs[share].fetch_add(1);
    seen.add();
  });
  for (std::size_t share = 0; share < c.shares; ++share)
    EXPECT_EQ(runs[share].load(), 1) << "share " << share;

  std::set<std::thread::id> helpers = seen.ids();
  helpers.erase(std::this_thread::get_id());
  EXPECT_LE(helpers.size(), pool.started());
  EXPECT_EQ(pool.started(), std::min<std::size_t>(c.threads, c.shares - 1));
}

INSTANTIATE_TEST_SUITE_P(WorkerPool, EveryShare,
                         testing::Values(ShareCase{"NoHelperThreads", 0, 50},
                                         ShareCase{"FewerSharesThanThreads", 8, 3},
                                         ShareCase{"AsManySharesAsThreadsAndCaller", 3, 4},
                                         ShareCase{"ManyMoreSharesThanThreads", 3, 1000}),
                         [](const testing::TestParamInfo<ShareCase>& info) {
                           return std::string(info.param.name);
                         });

// The stretches of a range: in order, one after another from its first
// item to its end, of sizes that differ by one at most; with an alignment,
// every stretch but the last ends on a multiple of it. run_range gives each
// share its stretch once.
struct RangeCase {
  std::size_t begin, end, shares, align;
};

TEST(WorkerPool, SharesOfARangeCoverItInOrder) {
  const RangeCase cases[] = {
      {0, 0, 1, 0},       {0, 1, 1, 0},  {0, 10, 3, 0},          {1, 1000, 7, 0},
      {5, 8, 8, 0},       {0, 3, 8, 0},  {1, 2, 4, 0},           {0, 100000, 8, 4096},
      {0, 5000, 8, 4096}, {0, 0, 3, 64}, {0, 4096 * 3, 3, 4096}, {0, 123457, 1, 4096},
  };
  WorkerPool pool(3);
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ") in " << c.shares
                                    << " shares, aligned to " << c.align);
    std::vector<WorkerPool::Range> expected;
    std::size_t at = c.begin;
    for (std::size_t share = 0; share < c.shares; ++share) {
      const WorkerPool::Range r =
          c.align != 0   ? WorkerPool::aligned_share_range(c.end, c.shares, share, c.align)
          : c.begin == 0 ? WorkerPool::share_range(c.end, c.shares, share)
                         : WorkerPool::share_range({c.begin, c.end}, c.shares, share);
      EXPECT_EQ(r.begin, at) << "share " << share;
      EXPECT_LE(r.begin, r.end) << "share " << share;
      if (c.align == 0) {
        const std::size_t least = (c.end - c.begin) / c.shares;
        EXPECT_GE(r.end - r.begin, least) << "share " << share;
        EXPECT_LE(r.end - r.begin, least + 1) << "share " << share;
      } else if (share + 1 < c.shares) {
        EXPECT_EQ(r.end % c.align, 0u) << "share " << share;
      }
      at = r.end;
      expected.push_back(r);
    }
    EXPECT_EQ(at, c.end);
    if (c.align != 0) continue;
    std::vector<WorkerPool::Range> seen(c.shares, {0, 0});
    std::vector<std::atomic<int>> runs(c.shares);
    pool.run_range({c.begin, c.end}, c.shares,
                   [&](std::size_t from, std::size_t to, std::size_t share) {
                     runs[share].fetch_add(1);
                     seen[share] = {from, to};
                   });
    for (std::size_t share = 0; share < c.shares; ++share) {
      EXPECT_EQ(runs[share].load(), 1) << "share " << share;
      EXPECT_EQ(seen[share].begin, expected[share].begin) << "share " << share;
      EXPECT_EQ(seen[share].end, expected[share].end) << "share " << share;
    }
  }
}

// A share that throws does not keep the others from running, and the caller
// sees the exception only once they all have.
TEST(WorkerPool, ShareExceptionReachesTheCallerAfterEveryShareRan) {
  for (unsigned threads : {0u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " helper threads");
    WorkerPool pool(threads);
    constexpr std::size_t shares = 200;
    std::vector<std::atomic<int>> runs(shares);
    std::string message;
    try {
      pool.run(shares, [&](std::size_t share) {
        runs[share].fetch_add(1);
        if (share == 7 || share == 150) throw std::runtime_error("share " + std::to_string(share));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    for (std::size_t share = 0; share < shares; ++share)
      EXPECT_EQ(runs[share].load(), 1) << "share " << share;
    // Alone, the caller takes the shares in order: the first to throw is 7.
    if (threads == 0)
      EXPECT_EQ(message, "share 7");
    else
      EXPECT_TRUE(message == "share 7" || message == "share 150") << message;
  }
  // A job of one share runs on the caller, exception and all.
  WorkerPool pool(4);
  EXPECT_THROW(pool.run(1, [](std::size_t) { throw std::logic_error("alone"); }), std::logic_error);
}

// The caller is one of the job's threads: two shares that wait for each
// other finish on a pool of one helper.
TEST(WorkerPool, CallerTakesSharesToo) {
  WorkerPool pool(1);
  std::mutex lock;
  std::condition_variable arrived;
  int waiting = 0;
  ThreadsSeen seen;
  pool.run(2, [&](std::size_t) {
    seen.add();
    std::unique_lock guard(lock);
    ++waiting;
    arrived.notify_all();
    if (!arrived.wait_for(guard, std::chrono::minutes(1), [&] { return waiting == 2; }))
      ADD_FAILURE() << "one share ran alone";
  });
  EXPECT_EQ(seen.ids().size(), 2u);
  EXPECT_EQ(seen.ids().count(std::this_thread::get_id()), 1u);
}

TEST(WorkerPool, StartsThreadsOnlyWhenAJobAsksForThemAndKeepsThem) {
  WorkerPool pool(4);
  EXPECT_EQ(pool.most_threads(), 4u);
  EXPECT_EQ(pool.started(), 0u);

  int calls = 0;
  pool.run(0, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  // One share has nothing to share out: it runs on the caller.
  std::thread::id ran_on;
  pool.run(1, [&](std::size_t) {
    ++calls;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(pool.started(), 0u);

  // Three shares: the caller and two helpers.
  pool.run(3, [](std::size_t) {});
  EXPECT_EQ(pool.started(), 2u);

  // Later jobs reuse those threads and start new ones only up to the limit:
  // across many jobs no more than four helper threads ever take a share.
  ThreadsSeen seen;
  for (int job = 0; job < 50; ++job) pool.run(20, [&](std::size_t) { seen.add(); });
  EXPECT_EQ(pool.started(), 4u);
  // Once back from their last job, the same four threads are lent again.
  unsigned lent = 0;
  for (int attempt = 0; attempt < 100000 && lent < 4; ++attempt) {
    WorkerPool::Lease lease = pool.lend(4, [&](unsigned) { seen.add(); });
    lent = lease.size();
    if (lent < 4) std::this_thread::yield();
  }
  EXPECT_EQ(lent, 4u);
  EXPECT_EQ(pool.started(), 4u);
  std::set<std::thread::id> helpers = seen.ids();
  helpers.erase(std::this_thread::get_id());
  EXPECT_LE(helpers.size(), 4u);
}

TEST(WorkerPool, LendsAtMostTheThreadsItHasAndNoneWhenNoneIsIdle) {
  WorkerPool none(0);
  EXPECT_EQ(none.lend(2, [](unsigned) { ADD_FAILURE() << "ran on a pool without threads"; }).size(),
            0u);

  WorkerPool pool(3);
  EXPECT_EQ(pool.lend(0, [](unsigned) { ADD_FAILURE() << "ran on no thread"; }).size(), 0u);
  EXPECT_EQ(pool.started(), 0u);

  Gate gate;
  std::vector<std::atomic<int>> runs(5);
  std::atomic<int> returned{0};
  std::set<std::thread::id> threads;
  std::mutex threads_lock;
  auto task = [&](unsigned i) {
    runs[i].fetch_add(1);
    {
      std::lock_guard guard(threads_lock);
      threads.insert(std::this_thread::get_id());
    }
    gate.pass();
    returned.fetch_add(1);
  };
  {
    WorkerPool::Lease lease = pool.lend(5, task);
    EXPECT_EQ(lease.size(), 3u);
    EXPECT_EQ(pool.started(), 3u);
    // All three are held by the lease: nothing to lend, nothing to start.
    EXPECT_EQ(pool.lend(1, task).size(), 0u);
    EXPECT_EQ(pool.started(), 3u);
    gate.open();
    // Destroying the lease waits for its threads.
  }
  EXPECT_EQ(returned.load(), 3);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(runs[i].load(), i < 3 ? 1 : 0) << "task " << i;
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, LeaseWaitRaisesTheExceptionOfATask) {
  WorkerPool pool(2);
  std::atomic<int> returned{0};
  std::function<void(unsigned)> task = [&](unsigned i) {
    if (i == 1) throw std::runtime_error("task 1");
    returned.fetch_add(1);
  };
  WorkerPool::Lease lease = pool.lend(2, task);
  ASSERT_EQ(lease.size(), 2u);
  try {
    lease.wait();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 1");
  }
  EXPECT_EQ(returned.load(), 1);
}

// A share or a lent task may itself run a job on the same pool: with every
// thread busy, that job runs on the thread that asked for it.
TEST(WorkerPool, NestedJobsFinish) {
  WorkerPool pool(2);
  std::atomic<int> inner{0};
  std::function<void(unsigned)> task = [&](unsigned) {
    pool.run(50, [&](std::size_t) { inner.fetch_add(1); });
  };
  {
    WorkerPool::Lease lease = pool.lend(2, task);
    EXPECT_EQ(lease.size(), 2u);
    lease.wait();
  }
  EXPECT_EQ(inner.load(), 100);

  std::vector<std::atomic<int>> runs(4 * 30);
  pool.run(4, [&](std::size_t outer) {
    pool.run(30, [&](std::size_t share) { runs[outer * 30 + share].fetch_add(1); });
  });
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "share " << i;
}

// Under an affinity mask narrowed to some processors (taskset, a container's
// CPU set), the processors counted are those, not every processor online.
TEST(WorkerPool, ProcessorsFollowTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) allowed.push_back(cpu);
  for (const std::size_t kept : {std::size_t{1}, std::size_t{2}}) {
    if (allowed.size() < kept) continue;
    SCOPED_TRACE(testing::Message() << kept << " processors");
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < kept; ++i) CPU_SET(allowed[i], &narrow);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(WorkerPool::processors(), kept);
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  }
  EXPECT_EQ(WorkerPool::processors(), allowed.size());
}

}  // namespace
}  // namespace matriline
