// Cycle check, forest numbering and the common-ancestor query structure.
#include "analysis/maternal_forest.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

// A number of shares of the cycle check's work, run on the pool: each share
// has stamps of its own.
struct Shares {
  WorkerPool& pool;
  unsigned count;
  unsigned size() const { return count; }
  void run(const std::function<void(unsigned)>& job) {
    pool.run(count, [&](std::size_t t) { job(static_cast<unsigned>(t)); });
  }
  // job(begin, end, share) for each share's stretch of `whole`.
  void run_range(WorkerPool::Range whole,
                 const std::function<void(std::size_t, std::size_t, unsigned)>& job) {
    pool.run_range(whole, count, [&](std::size_t begin, std::size_t end, std::size_t t) {
      job(begin, end, static_cast<unsigned>(t));
    });
  }
};

namespace {

// Shares for the units of the table: 1 for a table too small to share out.
// Most walks of a large table go on beside the comparison of `pairs` pairs:
// when that takes longer than the walks, a few threads do and leave the
// comparison its cores; otherwise every core helps, as the walks wait on
// memory more than on each other. Stamps are bytes, which allows 24 shares.
unsigned cycle_check_threads(std::size_t units, std::size_t pairs, unsigned configured) {
  if (configured != 0) return std::min(configured, tuning::most_pool_threads);
  if (units < tuning::parallel_cycle_units) return 1;
  const unsigned cores = WorkerPool::default_threads();
  return pairs >= tuning::pairs_per_unit_for_few_walkers * units
             ? std::min(tuning::few_walkers, cores)
             : std::min(tuning::most_pool_threads, cores);
}

// Longest cycle that a diagnostic spells out in full.
constexpr std::size_t cycle_ids_shown = 50;

std::string describe_cycle(const Pedigree& pedigree, const std::vector<std::int32_t>& cycle) {
  std::string text;
  const std::size_t shown = std::min(cycle.size(), cycle_ids_shown);
  for (std::size_t i = 0; i < shown; ++i) {
    text += pedigree.id_text(cycle[i]);
    text += " -> ";
  }
  if (shown < cycle.size()) text += "... -> ";
  text += pedigree.id_text(cycle[0]);
  if (shown < cycle.size()) text += " (" + std::to_string(cycle.size()) + " individuals)";
  return text;
}

enum : std::uint8_t { unseen, on_path, clean, cyclic, first_stamp };

// Marks clean, on several threads, most units whose maternal line ends at
// nobody; the rest stay unseen. With `starts`, only the lines from those
// units are walked. Each thread walks up from the unseen units of its own
// range (of the table, or of `starts`), stamping the units of its walk with
// its own mark. A walk
// that reaches nobody or a clean unit marks its units clean. A walk that
// meets a stamp (its own: a cycle; another thread's: a walk under way) gives
// up and leaves its units unseen. A unit that leads into a cycle is thus
// never marked.
void settle_in_parallel(const Pedigree& pedigree, std::uint8_t* mark, std::size_t n, Shares& shares,
                        const std::vector<std::int32_t>* starts = nullptr) {
  // Each thread keeps several walks under way, a step of each in turn, so
  // that the cache misses of one overlap those of the others; every walk has
  // its own stamp, and stamps are bytes.
  constexpr unsigned walks = tuning::walks_per_thread;
  constexpr unsigned patience = tuning::walk_patience;
  auto at = [&](std::size_t unit) { return std::atomic_ref<std::uint8_t>(mark[unit]); };
  auto settle = [&](std::size_t from, std::size_t to, unsigned thread) {
    struct Walk {
      std::vector<std::int32_t> path;
      std::size_t x = 0;  // the unit to stamp next; 0 when the walk is idle
      std::uint8_t stamp = 0;
      unsigned waits = 0;  // rounds spent waiting for another walk
    };
    Walk under_way[walks];
    for (unsigned k = 0; k < walks; ++k)
      under_way[k].stamp = static_cast<std::uint8_t>(first_stamp + thread * walks + k);
    std::size_t next = from;  // the next unit (or place in `starts`) to start a walk from
    auto unit_at = [&](std::size_t i) {
      return starts != nullptr ? static_cast<std::size_t>((*starts)[i]) : i;
    };
    // Two stretches ahead: the unit's entries; one ahead: its mother's mark.
    constexpr std::size_t ahead = tuning::walk_prefetch / 2;
    const auto look_ahead = [&](std::size_t i) {
      if (starts != nullptr && i + 2 * ahead < to) {
        const std::size_t u = unit_at(i + 2 * ahead);
        prefetch_address(&mark[u]);
        prefetch_address(&pedigree.mother_table[u]);
      }
      if (i + ahead < to) prefetch_address(&mark[pedigree.mother_table[unit_at(i + ahead)]]);
    };
    unsigned busy = 0;
    for (;;) {
      for (Walk& w : under_way) {
        if (w.x == 0) {
          // Start the next walk from an unseen unit of the range. The
          // units further on, their mothers and the mothers' marks are
          // loaded ahead. A unit whose mother is nobody or clean is clean
          // at once, without a stamp: a clean mark is never taken back, and
          // a walk that stamped the unit meanwhile ends at the clean mark.
          for (;;) {
            while (next < to) {
              look_ahead(next);
              if (at(unit_at(next)).load(std::memory_order_relaxed) == unseen) break;
              ++next;
            }
            if (next >= to) break;
            const std::size_t u = unit_at(next);
            const std::size_t m = static_cast<std::size_t>(pedigree.mother_table[u]);
            if (m != 0 && at(m).load(std::memory_order_relaxed) != clean) break;
            at(u).store(clean, std::memory_order_relaxed);
            ++next;
          }
          if (next >= to) continue;
          w.x = unit_at(next++);
          w.path.clear();
          ++busy;
        }
        // A unit is stamped only while it is unseen; a stamp taken meanwhile
        // by another walk ends this one. A plain load first: most walks end
        // at a unit already marked, where a locked exchange would wait.
        std::uint8_t found = at(w.x).load(std::memory_order_relaxed);
        bool ended = found != unseen ||
                     !at(w.x).compare_exchange_strong(found, w.stamp, std::memory_order_relaxed);
        // Another walk's stamp: that walk is likely to end soon, so wait for
        // it a few rounds; walks that wait on each other around a cycle give
        // up when their rounds run out.
        if (ended && found >= first_stamp && found != w.stamp && ++w.waits < patience) continue;
        if (!ended) {
          w.waits = 0;
          w.path.push_back(static_cast<std::int32_t>(w.x));
          w.x = static_cast<std::size_t>(pedigree.mother_table[w.x]);
          if (w.x == 0) {
            found = clean;
            ended = true;
          } else {
            prefetch_address(&mark[w.x]);
            prefetch_address(&pedigree.mother_table[w.x]);
          }
        }
        if (!ended) continue;
        // Nobody or a clean unit at the end: the whole walk is clean. Any
        // other end leaves its units unseen, for the ordered walks.
        const std::uint8_t result = found == clean ? clean : unseen;
        for (std::int32_t p : w.path)
          at(static_cast<std::size_t>(p)).store(result, std::memory_order_relaxed);
        w.x = 0;
        w.waits = 0;
        --busy;
      }
      if (busy == 0 && next >= to) return;
    }
  };
  // The places of `starts`, or every unit but nobody.
  shares.run_range(
      starts != nullptr ? WorkerPool::Range{0, starts->size()} : WorkerPool::Range{1, n}, settle);
}

// Walks of maternal lines one at a time, over the marks of a table.
struct LineWalker {
  const Pedigree& pedigree;
  std::uint8_t* mark;
  std::vector<std::int32_t> path;   // the units of the last walk
  std::vector<std::int32_t> cycle;  // the cycle that the last walk closed, if any
  // Where walk_unit() says its reports, or else keeps them.
  Diagnostics* diagnostics = nullptr;
  std::vector<std::string>* held = nullptr;

  LineWalker(const Pedigree& state, std::uint8_t* marks, Diagnostics& says)
      : pedigree(state), mark(marks), diagnostics(&says) {}
  LineWalker(const Pedigree& state, std::uint8_t* marks, std::vector<std::string>& reports)
      : pedigree(state), mark(marks), held(&reports) {}

  // Follows mother links from `start` until a known unit, the end of the
  // line, or a unit of the walk itself (a new cycle, kept in `cycle`), and
  // marks the walk's units clean or cyclic.
  std::uint8_t walk(std::size_t start) {
    path.clear();
    cycle.clear();
    std::size_t x = start;
    while (x != 0 && mark[x] == unseen) {
      mark[x] = on_path;
      path.push_back(static_cast<std::int32_t>(x));
      x = static_cast<std::size_t>(pedigree.mother_table[x]);
    }
    std::uint8_t result = clean;
    if (x != 0 && mark[x] == on_path) {
      cycle.assign(std::find(path.begin(), path.end(), static_cast<std::int32_t>(x)), path.end());
      result = cyclic;
    } else if (x != 0 && mark[x] == cyclic) {
      result = cyclic;
    }
    for (const std::int32_t p : path) mark[p] = result;
    return result;
  }

  // Walks from the units still unseen in index order, so that each cycle
  // that no sequenced line reaches is reported from the same unit, and in
  // the same order, however many units the threads settled before. With
  // `shares`, whose threads settled most units, they find the few left unseen
  // (each thread in its own range of the table) and those are walked here.
  void walk_the_rest(std::size_t n, Shares* shares) {
    if (shares != nullptr) {
      const std::size_t threads = shares->size();
      std::vector<std::vector<std::int32_t>> left(threads);
      shares->run_range({1, n}, [&](std::size_t from, std::size_t to, unsigned t) {
        for (std::size_t u = from; u < to; ++u)
          if (mark[u] == unseen) left[t].push_back(static_cast<std::int32_t>(u));
      });
      for (const std::vector<std::int32_t>& units : left)
        for (const std::int32_t u : units) walk_unit(static_cast<std::size_t>(u));
      return;
    }
    constexpr std::size_t ahead =
        tuning::walk_prefetch;  // mothers' marks are loaded this far ahead
    for (std::size_t u = 1; u < n; ++u) {
      if (u + ahead < n) {
        const std::size_t m = static_cast<std::size_t>(pedigree.mother_table[u + ahead]);
        prefetch_address(&mark[m]);
        prefetch_address(&pedigree.mother_table[m]);
      }
      walk_unit(u);
    }
  }

  // Walks from unit u if it is still unseen, and reports the cycle it closes.
  void walk_unit(std::size_t u) {
    if (mark[u] != unseen) return;
    if (walk(u) != cyclic || cycle.empty()) return;
    std::string report = "mother links form a cycle: " + describe_cycle(pedigree, cycle) +
                         "; no sequenced individual's maternal line reaches it, so it changes "
                         "no result";
    if (diagnostics != nullptr)
      diagnostics->say("cycle_unreached", report);
    else
      held->push_back(std::move(report));
  }
};

}  // namespace

void MaternalForest::meeting_row(std::int32_t place, std::vector<std::int32_t>& out) const {
  const std::size_t length = static_cast<std::size_t>(tour_length());
  out.resize(length);
  const std::size_t start = static_cast<std::size_t>(place);
  std::int64_t best = sparse_[start];
  for (std::size_t x = start; x < length; ++x) {
    best = std::min(best, sparse_[x]);
    out[x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(best));
  }
  best = sparse_[start];
  for (std::size_t x = start; x-- > 0;) {
    best = std::min(best, sparse_[x]);
    out[x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(best));
  }
}

// The walks of a large table's lines that no sequenced unit's line holds,
// under way on a thread of the pool: they settle those lines in shares,
// walk the few left in index order and keep the reports of the cycles met.
struct MaternalForest::RestOfCheck {
  ZeroedArray<std::uint8_t> mark;
  unsigned shares = 1;
  std::vector<std::string> reports;
  std::exception_ptr failure;
  WorkerPool::Lease lease;
  bool started = false;

  void run(const Pedigree& pedigree, WorkerPool& pool) {
    try {
      const std::size_t n = mark.size();
      Shares on_pool{pool, shares};
      settle_in_parallel(pedigree, &mark[0], n, on_pool);
      LineWalker walker(pedigree, &mark[0], reports);
      walker.walk_the_rest(n, &on_pool);
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

MaternalForest::MaternalForest() = default;
MaternalForest::~MaternalForest() = default;
MaternalForest::MaternalForest(MaternalForest&&) noexcept = default;
MaternalForest& MaternalForest::operator=(MaternalForest&&) noexcept = default;

void MaternalForest::finish_check(Diagnostics& diagnostics) {
  if (!rest_) return;
  go_on_checking();
  rest_->lease.wait();
  const std::unique_ptr<RestOfCheck> rest = std::move(rest_);
  if (rest->failure) std::rethrow_exception(rest->failure);
  for (const std::string& report : rest->reports) diagnostics.say("cycle_unreached", report);
}

MaternalForest build_maternal_forest(const Pedigree& pedigree, Diagnostics& diagnostics,
                                     WorkerPool& pool, const ForestOptions& options) {
  MaternalForest forest;
  forest.pedigree_ = &pedigree;
  forest.pool_ = &pool;
  forest.keep_order_ = options.preorder || options.pair_queries;
  if (!forest.check_cycles(pedigree, diagnostics, options))
    throw RunError::said(FailureKind::input);
  if (!forest.numbered_) forest.number_units(pedigree);
  if (options.pair_queries)
    forest.build_query_tree(pedigree);
  else
    forest.node_unit_.assign(1, 0);
  return forest;
}

bool MaternalForest::check_cycles(const Pedigree& pedigree, Diagnostics& diagnostics,
                                  const ForestOptions& options) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  relevant_.clear();
  const std::size_t h = pedigree.h_list.size();
  // Without the pair listing no pair is compared beside the walks.
  const std::size_t pairs = options.pair_queries ? h * (h - (h > 0)) / 2 : 0;
  const unsigned threads = cycle_check_threads(n, pairs, options.cycle_check_threads);
  std::optional<Shares> shares;
  if (threads > 1) {
    shares.emplace(Shares{*pool_, threads});
    if (settle_first(pedigree, *shares, diagnostics)) return true;
  }
  // Unseen is 0: fresh pages are unseen marks.
  ZeroedArray<std::uint8_t> mark(n);
  LineWalker walker(pedigree, &mark[0], diagnostics);
  bool halted = false;
  for (std::int32_t unit : pedigree.h_list) {
    if (mark[unit] != unseen) {
      if (mark[unit] == cyclic) halted = true;
      continue;
    }
    if (walker.walk(static_cast<std::size_t>(unit)) == clean) {
      relevant_.insert(relevant_.end(), walker.path.begin(), walker.path.end());
      continue;
    }
    halted = true;
    if (!walker.cycle.empty())
      diagnostics.say("cycle",
                      "mother links form a cycle: " + describe_cycle(pedigree, walker.cycle) +
                          "; it is on the maternal line of sequenced individual " +
                          pedigree.id_text(unit) + ", so no pair is compared and the run stops");
  }
  if (halted) {
    relevant_.clear();
    return false;
  }
  // The other units: a large table is mostly settled on several threads
  // first.
  if (shares) settle_in_parallel(pedigree, &mark[0], n, *shares);
  walker.walk_the_rest(n, shares ? &*shares : nullptr);
  return true;
}

bool MaternalForest::settle_first(const Pedigree& pedigree, Shares& shares,
                                  Diagnostics& diagnostics) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  ZeroedArray<std::uint8_t> mark(n);
  compact_ = ZeroedArray<std::int32_t>(n);
  // The first writes to the pages of the marks and of the compact slots,
  // which number_units() fills at random, are shared out too.
  shares.run_range({0, n}, [&](std::size_t from, std::size_t to, unsigned) {
    touch_pages(&mark[0] + from, to - from);
    touch_pages(&compact_[0] + from, (to - from) * sizeof(std::int32_t));
  });
  // The sequenced units' lines first: they must be clean. A unit that the
  // threads left unseen is walked here. Anything else is left to the walks
  // in h_list order, which report it as they always do.
  settle_in_parallel(pedigree, &mark[0], n, shares, &pedigree.h_list);
  // Mostly every one of them is clean by now, which the shares tell.
  const std::size_t h = pedigree.h_list.size();
  std::atomic<bool> all_clean{true};
  shares.run_range({0, h}, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t i = from; i < to; ++i)
      if (mark[pedigree.h_list[i]] != clean) {
        all_clean.store(false, std::memory_order_relaxed);
        return;
      }
  });
  LineWalker walker(pedigree, &mark[0], diagnostics);
  for (std::size_t i = 0; i < h && !all_clean.load(std::memory_order_relaxed); ++i) {
    if (walker.walk(static_cast<std::size_t>(pedigree.h_list[i])) != clean) {
      compact_ = ZeroedArray<std::int32_t>();
      return false;
    }
  }
  // The relevant units are the clean ones now: numbered in shares, in
  // unit order.
  number_in_shares(pedigree, &mark[0], shares);
  // The other lines change no result: they are walked while the pairs are
  // compared, or at the end of the comparison when no thread can be had.
  rest_ = std::make_unique<RestOfCheck>();
  rest_->mark = std::move(mark);
  rest_->shares = shares.size();
  return true;
}

void MaternalForest::go_on_checking() {
  if (!rest_ || rest_->started) return;
  rest_->started = true;
  RestOfCheck* rest = rest_.get();
  const Pedigree& pedigree = *pedigree_;
  WorkerPool& pool = *pool_;
  rest->lease = pool.lend(1, [rest, &pedigree, &pool](unsigned) { rest->run(pedigree, pool); });
  if (rest->lease.size() == 0) rest->run(pedigree, pool);
}

void MaternalForest::number_units(const Pedigree& pedigree) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  const std::size_t r = relevant_.size();
  // Relevant units get compact slots; compact_ holds slot + 1 per unit, and
  // only its touched pages take memory.
  // settle_first() may have made the compact slots' room already.
  if (compact_.size() != n) compact_ = ZeroedArray<std::int32_t>(n);
  info_ = ZeroedArray<Info>(r);
  for (std::size_t i = 0; i < r; ++i) info_[i] = Info{};
  for (std::size_t i = 0; i < r; ++i) compact_[relevant_[i]] = static_cast<std::int32_t>(i) + 1;
  // The slot of each relevant unit's mother; r stands for "no mother", the
  // common parent of all roots (a mother of a relevant unit is relevant).
  // Looked up once, in a loop of loads alone: their cache misses overlap.
  std::vector<std::int32_t> mother_slot(r);
  for (std::size_t i = 0; i < r; ++i) {
    const std::int32_t m = pedigree.mother_table[relevant_[i]];
    mother_slot[i] = m == 0 ? static_cast<std::int32_t>(r) : compact_[m] - 1;
  }

  // Daughters of each slot, as one array of consecutive runs.
  std::vector<std::int32_t> first(r + 2, 0);
  for (std::size_t i = 0; i < r; ++i) ++first[static_cast<std::size_t>(mother_slot[i]) + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::int32_t> daughters(r);
  {
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < r; ++i)
      daughters[fill[static_cast<std::size_t>(mother_slot[i])]++] = static_cast<std::int32_t>(i);
  }

  // Depth-first numbering from the common parent of all roots.
  std::vector<std::int32_t> ordered;  // units in preorder
  std::vector<std::int32_t> ordered_slots;
  ordered.reserve(r);
  ordered_slots.reserve(r);
  struct Frame {
    std::int32_t slot;
    std::int32_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({static_cast<std::int32_t>(r), first[r]});
  while (!stack.empty()) {
    Frame& top = stack.back();
    const std::size_t t = static_cast<std::size_t>(top.slot);
    if (top.next < first[t + 1]) {
      const std::int32_t d = daughters[top.next++];
      Info& di = info_[d];
      di.depth = t == r ? 0 : info_[t].depth + 1;
      di.root = t == r ? d : info_[t].root;
      di.preorder = static_cast<std::int32_t>(ordered.size());
      di.mother = t == r ? -1 : static_cast<std::int32_t>(t);
      ordered.push_back(relevant_[d]);
      ordered_slots.push_back(d);
      stack.push_back({d, first[d]});
    } else {
      if (t != r) info_[t].end = static_cast<std::int32_t>(ordered.size());
      stack.pop_back();
    }
  }

  slot_unit_ = ZeroedArray<std::int32_t>(r);
  for (std::size_t i = 0; i < r; ++i) slot_unit_[i] = relevant_[i];
  tree_at_.resize(pedigree.h_list.size());
  for (std::size_t p = 0; p < pedigree.h_list.size(); ++p) {
    Info& i = info(pedigree.h_list[p]);
    ++i.below;
    tree_at_[p] = i.root;
  }
  // Subtree counts, daughters before mothers: in reverse preorder.
  for (auto it = ordered_slots.rbegin(); it != ordered_slots.rend(); ++it) {
    const Info& daughter = info_[*it];
    if (daughter.mother >= 0) info_[daughter.mother].below += daughter.below;
  }
  relevant_.swap(ordered);
  numbered_ = true;
}

namespace {

// Stretches of `count` items at least this long go to the shares; shorter
// ones (a level of a deep line, say) run on the calling thread.
constexpr std::size_t least_shared_stretch = std::size_t{1} << 14;

void run_stretches(Shares& shares, std::size_t count,
                   const std::function<void(std::size_t, std::size_t, unsigned)>& job) {
  if (count < least_shared_stretch || shares.size() == 1) {
    if (count > 0) job(0, count, 0);
    return;
  }
  shares.run_range({0, count}, job);
}

}  // namespace

void MaternalForest::number_in_shares(const Pedigree& pedigree, const std::uint8_t* mark,
                                      Shares& shares) {
  const std::size_t n = static_cast<std::size_t>(pedigree.unit_count);
  const unsigned threads = shares.size();
  // Slots in unit order: each share counts the relevant units of its
  // stretch of the table, then numbers them from its first slot.
  std::vector<std::size_t> first_slot(threads + 1, 0);
  shares.run_range({1, n}, [&](std::size_t from, std::size_t to, unsigned t) {
    std::size_t count = 0;
    for (std::size_t u = from; u < to; ++u) count += mark[u] == clean;
    first_slot[t + 1] = count;
  });
  for (unsigned t = 0; t < threads; ++t) first_slot[t + 1] += first_slot[t];
  const std::size_t r = first_slot[threads];
  slot_unit_ = ZeroedArray<std::int32_t>(r);
  ZeroedArray<std::int32_t>& unit_of = slot_unit_;
  info_ = ZeroedArray<Info>(r);
  shares.run_range({1, n}, [&](std::size_t from, std::size_t to, unsigned t) {
    std::size_t slot = first_slot[t];
    for (std::size_t u = from; u < to; ++u) {
      if (mark[u] != clean) continue;
      compact_[u] = static_cast<std::int32_t>(slot) + 1;
      unit_of[slot++] = static_cast<std::int32_t>(u);
    }
  });
  // The slot of each one's mother (-1: none), looked up a few ahead so that
  // the cache misses overlap.
  constexpr std::size_t ahead = tuning::walk_prefetch;
  run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t s = from; s < to; ++s) {
      if (s + ahead < to) prefetch_address(&compact_[pedigree.mother_table[unit_of[s + ahead]]]);
      const std::int32_t m = pedigree.mother_table[unit_of[s]];
      Info& i = info_[s];
      i.mother = m == 0 ? -1 : compact_[m] - 1;
      i.query = keep_order_ ? 0 : -1;  // the daughters, first (see place_in_preorder)
    }
  });
  // Depths and tops of lines, by jumping: each slot's entry is an ancestor
  // and the generations up to it, distance << 32 | slot, and a round takes
  // every slot from its ancestor on to that one's, until the ancestors are
  // tops (marked by `settled`). Any entry read at any time is a right pair,
  // so the shares need not wait for each other within a round; a line of
  // depth d takes about log2(d) rounds, each a pass over the slots with one
  // lookup at random, loaded ahead.
  constexpr std::uint64_t settled = std::uint64_t{1} << 63;
  constexpr std::uint64_t slot_bits = 0xffffffffu;
  ZeroedArray<std::uint64_t> line(r);
  const auto note = [&](std::size_t s) { return std::atomic_ref<std::uint64_t>(line[s]); };
  run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t s = from; s < to; ++s) {
      const std::int32_t m = info_[s].mother;
      line[s] = m < 0 ? settled | s : std::uint64_t{1} << 32 | static_cast<std::uint32_t>(m);
    }
  });
  std::vector<std::uint64_t> deepest(threads, 0);
  for (bool moved = true; moved;) {
    std::atomic<bool> any{false};
    run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned t) {
      bool changed = false;
      std::uint64_t most = 0;
      for (std::size_t s = from; s < to; ++s) {
        if (s + ahead < to) {
          const std::uint64_t next = note(s + ahead).load(std::memory_order_relaxed);
          if ((next & settled) == 0) prefetch_address(&line[next & slot_bits]);
        }
        const std::uint64_t v = note(s).load(std::memory_order_relaxed);
        if ((v & settled) != 0) {
          most = std::max(most, (v & ~settled) >> 32);
          continue;
        }
        const std::uint64_t w = note(v & slot_bits).load(std::memory_order_relaxed);
        const std::uint64_t distance = ((v >> 32) + ((w & ~settled) >> 32)) << 32;
        note(s).store((w & settled) | distance | (w & slot_bits), std::memory_order_relaxed);
        changed = true;
      }
      deepest[t] = most;
      if (changed) any.store(true, std::memory_order_relaxed);
    });
    moved = any.load(std::memory_order_relaxed);
  }
  const std::size_t levels =
      static_cast<std::size_t>(*std::max_element(deepest.begin(), deepest.end())) + 1;
  // The slots level by level, in slot order within a level: each share
  // counts its slots of each level, then places them.
  const unsigned level_shares = r < least_shared_stretch ? 1 : threads;
  std::vector<std::vector<std::size_t>> at(level_shares, std::vector<std::size_t>(levels + 1, 0));
  const auto by_share = [&](const std::function<void(std::size_t, std::size_t, unsigned)>& job) {
    if (level_shares == 1) {
      if (r > 0) job(0, r, 0);
    } else {
      shares.run_range({0, r}, job);
    }
  };
  by_share([&](std::size_t from, std::size_t to, unsigned t) {
    std::vector<std::size_t>& count = at[t];
    for (std::size_t s = from; s < to; ++s) {
      const std::uint64_t v = line[s] & ~settled;
      Info& i = info_[s];
      i.depth = static_cast<std::int32_t>(v >> 32);
      i.root = static_cast<std::int32_t>(v & slot_bits);
      ++count[static_cast<std::size_t>(i.depth)];
    }
  });
  line = ZeroedArray<std::uint64_t>();
  std::vector<std::size_t> level_start(levels + 1, 0);
  {
    std::size_t total = 0;
    for (std::size_t d = 0; d < levels; ++d) {
      level_start[d] = total;
      for (unsigned t = 0; t < level_shares; ++t) {
        const std::size_t count = at[t][d];
        at[t][d] = total;
        total += count;
      }
    }
    level_start[levels] = total;
  }
  ZeroedArray<std::int32_t> by_level(r);
  by_share([&](std::size_t from, std::size_t to, unsigned t) {
    std::vector<std::size_t>& next = at[t];
    for (std::size_t s = from; s < to; ++s)
      by_level[next[static_cast<std::size_t>(info_[s].depth)]++] = static_cast<std::int32_t>(s);
  });
  // Sequenced records below each unit, units in each subtree and
  // daughters of each unit, from the deepest level up: a level's slots add
  // theirs to their mothers'. The three counts of a slot share its Info
  // (the subtree's units in `end` until the places are known, the
  // daughters in `query`), so that each
  // addition to a mother meets one cache line, and the lines are loaded a
  // few slots ahead: a locked addition waits for its line.
  const std::size_t h = pedigree.h_list.size();
  constexpr std::size_t near = ahead / 2;
  tree_at_.resize(h);
  run_stretches(shares, h, [&](std::size_t from, std::size_t to, unsigned) {
    const std::int32_t* units = pedigree.h_list.data();
    for (std::size_t p = from; p < to; ++p) {
      if (p + ahead < to) prefetch_address(&compact_[units[p + ahead]]);
      if (p + near < to) prefetch_address(&info_[compact_[units[p + near]] - 1]);
      Info& i = info(units[p]);
      tree_at_[p] = i.root;
      std::atomic_ref<std::int32_t>(i.below).fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (std::size_t d = levels; d-- > 0;) {
    const std::size_t begin = level_start[d];
    run_stretches(
        shares, level_start[d + 1] - begin, [&](std::size_t from, std::size_t to, unsigned) {
          const std::size_t stop = begin + to;
          for (std::size_t k = begin + from; k < stop; ++k) {
            if (k + ahead < stop) prefetch_address(&info_[by_level[k + ahead]]);
            if (k + near < stop) {
              const std::int32_t m = info_[by_level[k + near]].mother;
              if (m >= 0) prefetch_address(&info_[m]);
            }
            Info& i = info_[by_level[k]];
            const std::int32_t own = ++i.end;
            if (i.mother < 0) continue;
            Info& mother = info_[i.mother];
            std::atomic_ref<std::int32_t>(mother.below)
                .fetch_add(i.below, std::memory_order_relaxed);
            // The subtree's units and the daughters serve the preorder.
            if (!keep_order_) continue;
            std::atomic_ref<std::int32_t>(mother.end).fetch_add(own, std::memory_order_relaxed);
            std::atomic_ref<std::int32_t>(mother.query).fetch_add(1, std::memory_order_relaxed);
          }
        });
  }
  numbered_ = true;
  if (!keep_order_) return;
  place_in_preorder(shares, level_start, by_level);
}

void MaternalForest::place_in_preorder(Shares& shares, const std::vector<std::size_t>& level_start,
                                       const ZeroedArray<std::int32_t>& by_level) {
  const std::size_t r = info_.size();
  const std::size_t levels = level_start.size() - 1;
  constexpr std::size_t ahead = tuning::walk_prefetch;
  constexpr std::size_t near = ahead / 2;
  // The daughters of each slot, in slot order. Until the query nodes are
  // known, a slot's `query` serves for its daughters: their number, which
  // becomes the place of its first daughter; each daughter takes the next
  // place of its mother's. Then a slot's daughters stand from its
  // predecessor's `query` to its own, and are sorted there.
  const bool shared = r >= least_shared_stretch && shares.size() > 1;
  std::vector<std::size_t> share_first(shares.size() + 1, 0);
  const auto count_range = [&](std::size_t from, std::size_t to, unsigned t) {
    std::size_t sum = 0;
    for (std::size_t s = from; s < to; ++s) sum += static_cast<std::size_t>(info_[s].query);
    share_first[t + 1] = sum;
  };
  const auto first_range = [&](std::size_t from, std::size_t to, unsigned t) {
    std::size_t sum = share_first[t];
    for (std::size_t s = from; s < to; ++s) {
      const std::int32_t count = info_[s].query;
      info_[s].query = static_cast<std::int32_t>(sum);
      sum += static_cast<std::size_t>(count);
    }
  };
  if (shared) {
    shares.run_range({0, r}, count_range);
    for (unsigned t = 0; t < shares.size(); ++t) share_first[t + 1] += share_first[t];
    shares.run_range({0, r}, first_range);
  } else if (r > 0) {
    first_range(0, r, 0);
  }
  const std::size_t placed = shared ? share_first[shares.size()] : [&] {
    std::size_t sum = 0;
    for (std::size_t s = 0; s < r; ++s) sum += info_[s].mother >= 0;
    return sum;
  }();
  ZeroedArray<std::int32_t> daughters(placed);
  run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t s = from; s < to; ++s) {
      if (s + ahead < to) {
        const std::int32_t m = info_[s + ahead].mother;
        if (m >= 0) prefetch_address(&info_[m]);
      }
      if (s + near < to) {
        const std::int32_t m = info_[s + near].mother;
        if (m >= 0) {
          // Other shares take places of this mother meanwhile: any of them
          // is near.
          const std::int32_t k =
              std::atomic_ref<std::int32_t>(info_[m].query).load(std::memory_order_relaxed);
          if (static_cast<std::size_t>(k) < placed)
            prefetch_address(&daughters[static_cast<std::size_t>(k)]);
        }
      }
      const std::int32_t m = info_[s].mother;
      if (m < 0) continue;
      const std::int32_t k =
          std::atomic_ref<std::int32_t>(info_[m].query).fetch_add(1, std::memory_order_relaxed);
      daughters[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(s);
    }
  });
  const auto first_daughter = [&](std::size_t s) {
    return s == 0 ? 0 : static_cast<std::size_t>(info_[s - 1].query);
  };
  run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t s = from; s < to; ++s) {
      const std::size_t a = first_daughter(s);
      const std::size_t b = static_cast<std::size_t>(info_[s].query);
      if (b - a > 1) std::sort(&daughters[0] + a, &daughters[0] + b);
    }
  });
  // Places in preorder, from the top level down: the tops in slot order,
  // then each slot's daughters after it, in slot order. A slot's `end`
  // holds its subtree's units until its place is known.
  {
    std::int32_t place = 0;
    for (std::size_t k = level_start[0]; k < level_start[1]; ++k) {
      Info& i = info_[by_level[k]];
      i.preorder = place;
      place += i.end;
    }
  }
  for (std::size_t d = 0; d < levels; ++d) {
    const std::size_t begin = level_start[d];
    run_stretches(shares, level_start[d + 1] - begin,
                  [&](std::size_t from, std::size_t to, unsigned) {
                    const std::size_t stop = begin + to;
                    for (std::size_t k = begin + from; k < stop; ++k) {
                      if (k + ahead < stop) {
                        const std::int32_t next = by_level[k + ahead];
                        prefetch_address(&info_[next]);
                        if (next > 0) prefetch_address(&info_[next - 1]);
                      }
                      if (k + near < stop) {
                        const std::size_t s = static_cast<std::size_t>(by_level[k + near]);
                        const std::size_t a = first_daughter(s);
                        const std::size_t b = static_cast<std::size_t>(info_[s].query);
                        if (a < b) prefetch_address(&daughters[a]);
                      }
                      if (k + near / 2 < stop) {
                        const std::size_t s = static_cast<std::size_t>(by_level[k + near / 2]);
                        const std::size_t b = static_cast<std::size_t>(info_[s].query);
                        for (std::size_t j = first_daughter(s); j < b; ++j)
                          prefetch_address(&info_[daughters[j]]);
                      }
                      const std::size_t s = static_cast<std::size_t>(by_level[k]);
                      Info& i = info_[s];
                      i.end += i.preorder;
                      std::int32_t place = i.preorder + 1;
                      const std::size_t b = static_cast<std::size_t>(i.query);
                      for (std::size_t j = first_daughter(s); j < b; ++j) {
                        Info& c = info_[daughters[j]];
                        c.preorder = place;
                        place += c.end;
                      }
                    }
                  });
  }
  relevant_.resize(r);
  run_stretches(shares, r, [&](std::size_t from, std::size_t to, unsigned) {
    for (std::size_t s = from; s < to; ++s) {
      if (s + ahead < to)
        prefetch_address(&relevant_[static_cast<std::size_t>(info_[s + ahead].preorder)]);
      relevant_[static_cast<std::size_t>(info_[s].preorder)] = slot_unit_[s];
      info_[s].query = -1;
    }
  });
}

void MaternalForest::build_query_tree(const Pedigree& pedigree) {
  node_unit_.clear();
  euler_first_.clear();
  sparse_.clear();
  level_start_.clear();
  if (pedigree.h_list.empty()) {
    node_unit_.push_back(0);
    return;
  }

  // Units by their compact slot and preorder place, sorted by place.
  struct Entry {
    std::int32_t preorder;
    std::int32_t slot;
    bool operator<(const Entry& o) const { return preorder < o.preorder; }
    bool operator==(const Entry& o) const { return preorder == o.preorder; }
  };
  std::vector<Entry> seq;
  seq.reserve(pedigree.h_list.size());
  for (const std::int32_t u : pedigree.h_list) {
    const std::int32_t slot = compact_[u] - 1;
    seq.push_back({info_[slot].preorder, slot});
  }
  std::sort(seq.begin(), seq.end());
  seq.erase(std::unique(seq.begin(), seq.end()), seq.end());

  // The sequenced units and the meeting points of neighbours in preorder hold
  // every pairwise first common ancestor.
  // The meeting point of neighbours a and b (b after a) is the first of b's
  // ancestors whose subtree holds a, that is whose preorder span holds a's
  // place; the climb goes over the compact slots.
  std::vector<Entry> nodes = seq;
  for (std::size_t i = 1; i < seq.size(); ++i) {
    const Info& a = info_[seq[i - 1].slot];
    std::size_t x = static_cast<std::size_t>(seq[i].slot);
    if (a.root != info_[x].root) continue;
    while (a.preorder < info_[x].preorder || a.preorder >= info_[x].end)
      x = static_cast<std::size_t>(info_[x].mother);
    nodes.push_back({info_[x].preorder, static_cast<std::int32_t>(x)});
  }
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());

  // Query tree: the nodes above, linked to their nearest node ancestor; the
  // last node stands for nobody and is the parent of every tree's top node.
  const std::int32_t count = static_cast<std::int32_t>(nodes.size());
  const std::int32_t nobody = count;
  auto node_info = [&](std::int32_t i) -> Info& {
    return info_[nodes[static_cast<std::size_t>(i)].slot];
  };
  node_unit_.resize(static_cast<std::size_t>(count) + 1);
  for (std::int32_t i = 0; i < count; ++i) {
    node_unit_[i] = relevant_[nodes[static_cast<std::size_t>(i)].preorder];
    node_info(i).query = i;
  }
  node_unit_[count] = 0;
  std::vector<std::int32_t> parent(static_cast<std::size_t>(count) + 1, -1);
  std::vector<std::int32_t> stack;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t pv = node_info(i).preorder;
    while (!stack.empty()) {
      const Info& a = node_info(stack.back());
      if (a.preorder <= pv && pv < a.end) break;
      stack.pop_back();
    }
    parent[i] = stack.empty() ? nobody : stack.back();
    stack.push_back(i);
  }

  // Children in preorder, then an Euler tour of the query tree.
  std::vector<std::int32_t> first(static_cast<std::size_t>(count) + 2, 0);
  for (std::int32_t i = 0; i < count; ++i)
    ++first[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)]) + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::int32_t> children(static_cast<std::size_t>(count));
  {
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (std::int32_t i = 0; i < count; ++i)
      children[fill[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])]++] = i;
  }
  auto key = [&](std::int32_t node) {
    const std::int64_t level = node == nobody ? 0 : node_info(node).depth + 1;
    return (level << 32) | node;
  };
  std::vector<std::int64_t> tour;
  tour.reserve(2 * static_cast<std::size_t>(count) + 1);
  euler_first_.assign(static_cast<std::size_t>(count) + 1, -1);
  struct Frame {
    std::int32_t node;
    std::int32_t next;
  };
  std::vector<Frame> frames;
  frames.push_back({nobody, first[nobody]});
  euler_first_[nobody] = 0;
  tour.push_back(key(nobody));
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < first[static_cast<std::size_t>(top.node) + 1]) {
      const std::int32_t c = children[top.next++];
      euler_first_[c] = static_cast<std::int32_t>(tour.size());
      tour.push_back(key(c));
      frames.push_back({c, first[c]});
    } else {
      frames.pop_back();
      if (!frames.empty()) tour.push_back(key(frames.back().node));
    }
  }

  // Sparse table of range minima over the tour: level L holds the minimum of
  // the 2^L entries from each place on.
  const std::size_t length = tour.size();
  level_start_.assign(1, 0);
  // All levels in one block, sized at once: growing it level by level
  // copied it each time.
  std::size_t total = length;
  for (std::size_t width = 1; 2 * width <= length; width *= 2) total += length - 2 * width + 1;
  sparse_ = std::move(tour);
  sparse_.reserve(total);
  for (std::size_t width = 1; 2 * width <= length; width *= 2) {
    const std::size_t prev = level_start_.back();
    const std::size_t prev_len = length - width + 1;
    const std::size_t next_len = length - 2 * width + 1;
    level_start_.push_back(prev + prev_len);
    sparse_.resize(sparse_.size() + next_len);
    for (std::size_t i = 0; i < next_len; ++i)
      sparse_[prev + prev_len + i] = std::min(sparse_[prev + i], sparse_[prev + i + width]);
  }
}

}  // namespace matriline
