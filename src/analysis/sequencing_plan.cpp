// The greedy sequencing plan, with lazily updated gains over batches of
// candidates.
#include "analysis/sequencing_plan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <queue>
#include <utility>

#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// What a candidate would bring now.
struct Gain {
  std::int64_t links = 0;
  std::int64_t split = 0;  // the shorter part of the bracket it splits, or 0
  std::int32_t meets = 0;
  std::int64_t line_links = 0;
  std::int64_t trunk_links = 0;
  std::int32_t bracket = -1;
};

// A candidate in the order of the picks: the most links, then the longest
// split, then the lower unit.
struct Entry {
  std::int64_t links;
  std::int64_t split;
  std::int32_t unit;
  bool before(const Entry& o) const {
    if (links != o.links) return links > o.links;
    if (split != o.split) return split > o.split;
    return unit < o.unit;
  }
};

struct Bracket {
  std::int32_t above;
  std::int32_t below;
};

class Planner {
 public:
  Planner(const Pedigree& p, const MaternalForest& f, const BreakDiagnosis& d, std::size_t batch,
          WorkerPool* pool)
      : p_(p),
        f_(f),
        n_(static_cast<std::size_t>(p.unit_count)),
        batch_(std::max<std::size_t>(batch, 1)),
        pool_(pool) {
    walk_lines();
    const std::vector<std::int32_t>& relevant = f.relevant();
    clan_count_.assign(relevant.size(), 0);
    trunk_bottom_.assign(relevant.size(), 0);
    places_.assign(relevant.size(), {});
    trunk_.assign(n_, 0);
    // The relevant places in shares: a clan's count at its top, and its
    // trunk's lowest unit, the last trunk unit in preorder, as the highest
    // place of one.
    const std::size_t shares = pool_ != nullptr && relevant.size() >= parallel_walk_units
                                   ? WorkerPool::usual_shares()
                                   : std::size_t{1};
    std::vector<std::int32_t> lowest(shares > 1 ? relevant.size() : 0, -1);
    const auto place_share = [&](std::size_t share) {
      const WorkerPool::Range r = WorkerPool::share_range(relevant.size(), shares, share);
      for (std::size_t i = r.begin; i < r.end; ++i) {
        const std::int32_t u = relevant[i];
        const std::int32_t root = f.root_unit(u);
        const std::size_t c = static_cast<std::size_t>(f.preorder(root));
        places_[i] = {depth_[static_cast<std::size_t>(u)], static_cast<std::int32_t>(c), -1, 0};
        if (c == i) clan_count_[c] = f.sequenced_in_tree(u);
        if (f.sequenced_below(u) == f.sequenced_in_tree(u)) {
          trunk_[static_cast<std::size_t>(u)] = 1;
          places_[i].trunk = 1;
          if (shares == 1) {
            trunk_bottom_[c] = u;  // preorder: the last one is the lowest
            continue;
          }
          std::atomic_ref<std::int32_t> low(lowest[c]);
          std::int32_t seen = low.load(std::memory_order_relaxed);
          const std::int32_t here = static_cast<std::int32_t>(i);
          while (seen < here && !low.compare_exchange_weak(seen, here, std::memory_order_relaxed)) {
          }
        }
      }
    };
    if (shares > 1)
      pool_->run(shares, place_share);
    else
      place_share(0);
    for (std::size_t c = 0; c < lowest.size(); ++c)
      if (lowest[c] >= 0) trunk_bottom_[c] = relevant[static_cast<std::size_t>(lowest[c])];
    for (const BreakEvent& e : d.events)
      if (e.kind == BreakKind::link && e.transmissions >= 2) {
        const std::int32_t k = static_cast<std::int32_t>(brackets_.size());
        brackets_.push_back({e.above, e.below});
        for (std::int32_t u = p.mother_table[e.below]; u != e.above; u = p.mother_table[u])
          places_[static_cast<std::size_t>(f.preorder(u))].bracket = k;
      }
  }

  std::vector<PlanPick> run(std::int32_t size) {
    std::vector<PlanPick> picks;
    bool more = fetch();
    while (static_cast<std::int32_t>(picks.size()) < size) {
      if (heap_.empty()) {
        if (!more) break;
        more = fetch();
        continue;
      }
      const Entry top = heap_.top();
      const Gain now = gain(top.unit);
      if (now.links != top.links || now.split != top.split) {
        heap_.pop();
        if (now.links > 0 || now.split > 0) heap_.push({now.links, now.split, top.unit});
        continue;
      }
      // Candidates not fetched yet may come before it.
      if (more && !top.before(boundary_)) {
        more = fetch();
        continue;
      }
      heap_.pop();
      picks.push_back(take(top.unit, now));
    }
    return picks;
  }

 private:
  static constexpr char relevant_mark = 1;  // on a sequenced line from the start
  static constexpr char picked_mark = 2;    // on the line of a pick
  static constexpr std::int32_t cyclic = -2;
  static constexpr std::int32_t unsettled = -1;
  static constexpr std::int32_t walk_mark = -3;
  // Units from which the lines are walked, and the candidates taken, in
  // shares on the pool.
  static constexpr std::size_t parallel_walk_units = std::size_t{1} << 16;

  // Every unit's depth and the first unit of its line (itself included)
  // on a sequenced line, -1 when none; a line that runs into a cycle of
  // mother links gets depth `cyclic`. No recursion: a walk up each line to
  // a unit already settled, then down again, mother before daughter. The
  // units in shares, with the settled units in common (a unit's meeting
  // place is stored before its depth, which says it is settled): a share
  // that meets a unit of another share's walk settles it again, the same,
  // and one that meets its own walk has found a cycle.
  void walk_lines() {
    depth_.assign(n_, unsettled);
    meets_.assign(n_, -1);
    mark_.assign(n_, 0);
    for (std::int32_t u : f_.relevant()) mark_[static_cast<std::size_t>(u)] = relevant_mark;
    const auto depth_of = [&](std::size_t u) {
      return std::atomic_ref<std::int32_t>(depth_[u]).load(std::memory_order_acquire);
    };
    const auto settle = [&](std::size_t u, std::int32_t depth, std::int32_t meets) {
      std::atomic_ref<std::int32_t>(meets_[u]).store(meets, std::memory_order_relaxed);
      std::atomic_ref<std::int32_t>(depth_[u]).store(depth, std::memory_order_release);
    };
    const std::size_t shares =
        pool_ != nullptr && n_ >= parallel_walk_units ? WorkerPool::usual_shares() : std::size_t{1};
    const auto walk_share = [&](std::size_t share) {
      const WorkerPool::Range r =
          WorkerPool::share_range({n_ > 0 ? std::size_t{1} : 0, n_}, shares, share);
      // One share marks its walk in the depths, as one thread always did;
      // several, each in a bit per unit of its own.
      std::vector<std::uint64_t> on_walk(shares > 1 ? (n_ + 63) / 64 : 0, 0);
      const auto walking = [&](std::size_t u) {
        return shares > 1 ? (on_walk[u / 64] >> (u % 64) & 1) != 0 : depth_[u] == walk_mark;
      };
      const auto set_walking = [&](std::size_t u, bool on) {
        if (shares == 1) {
          if (on) depth_[u] = walk_mark;
        } else if (on) {
          on_walk[u / 64] |= std::uint64_t{1} << (u % 64);
        } else {
          on_walk[u / 64] &= ~(std::uint64_t{1} << (u % 64));
        }
      };
      std::vector<std::int32_t> walk;
      for (std::size_t start = r.begin; start < r.end; ++start) {
        if (depth_of(start) != unsettled) continue;
        walk.clear();
        std::int32_t u = static_cast<std::int32_t>(start);
        bool cycle = false;
        while (true) {
          set_walking(static_cast<std::size_t>(u), true);
          walk.push_back(u);
          const std::int32_t m = p_.mother_table[u];
          if (m == 0) break;
          const std::size_t mu = static_cast<std::size_t>(m);
          if (walking(mu) || depth_of(mu) == cyclic) {
            cycle = true;
            break;
          }
          if (depth_of(mu) >= 0) break;
          u = m;
        }
        for (std::size_t k = walk.size(); k-- > 0;) {
          const std::size_t w = static_cast<std::size_t>(walk[k]);
          set_walking(w, false);
          if (cycle) {
            settle(w, cyclic, -1);
            continue;
          }
          const std::int32_t m = p_.mother_table[w];
          const std::size_t mu = static_cast<std::size_t>(m);
          const std::int32_t depth = m == 0 ? 0 : depth_of(mu) + 1;
          const std::int32_t meets =
              mark_[w] != 0 ? f_.preorder(static_cast<std::int32_t>(w))
              : m == 0      ? -1
                       : std::atomic_ref<std::int32_t>(meets_[mu]).load(std::memory_order_relaxed);
          settle(w, depth, meets);
        }
      }
    };
    if (shares > 1)
      pool_->run(shares, walk_share);
    else
      walk_share(0);
  }

  // The clan of x, by the relevant place of its top.
  std::size_t clan_of(std::int32_t x) const {
    return static_cast<std::size_t>(
        places_[static_cast<std::size_t>(meets_[static_cast<std::size_t>(x)])].clan);
  }

  // The gain of x now: up its line to the first marked unit.
  Gain gain(std::int32_t x) const {
    Gain g;
    if (meets_[static_cast<std::size_t>(x)] < 0) return g;
    std::int32_t r = x;
    while (mark_[static_cast<std::size_t>(r)] == 0) r = p_.mother_table[r];
    g.meets = r;
    const std::size_t c = clan_of(x);
    if (clan_count_[c] < 1) return g;
    const std::size_t ru = static_cast<std::size_t>(r);
    g.line_links = depth_[static_cast<std::size_t>(x)] - depth_[ru];
    if (trunk_[ru] != 0)
      g.trunk_links = depth_[static_cast<std::size_t>(trunk_bottom_[c])] - depth_[ru];
    g.links = g.line_links + g.trunk_links;
    if (mark_[ru] == relevant_mark) {
      const std::int32_t k = places_[static_cast<std::size_t>(f_.preorder(r))].bracket;
      if (k >= 0) {
        const Bracket& b = brackets_[static_cast<std::size_t>(k)];
        g.bracket = k;
        g.split = std::min(depth_[ru] - depth_[static_cast<std::size_t>(b.above)],
                           depth_[static_cast<std::size_t>(b.below)] - depth_[ru]);
      }
    }
    return g;
  }

  // A bound on the gain of x now, without a walk up its line: its line as
  // it met the sequenced lines before any pick, under the trunks and
  // brackets of now. A pick's line can only meet it lower, on a unit that
  // is neither trunk nor inside a bracket, so the bound is never below the
  // gain, and it only falls as picks are made.
  Entry bound(std::int32_t x) const {
    const Place& at = places_[static_cast<std::size_t>(meets_[static_cast<std::size_t>(x)])];
    Entry e{depth_[static_cast<std::size_t>(x)] - at.depth, 0, x};
    if (at.trunk != 0)
      e.links +=
          depth_[static_cast<std::size_t>(trunk_bottom_[static_cast<std::size_t>(at.clan)])] -
          at.depth;
    if (at.bracket >= 0) {
      const Bracket& b = brackets_[static_cast<std::size_t>(at.bracket)];
      e.split = std::min(at.depth - depth_[static_cast<std::size_t>(b.above)],
                         depth_[static_cast<std::size_t>(b.below)] - at.depth);
    }
    return e;
  }

  // The next batch: the best candidates after the boundary by their
  // bounds, each entered with its gain now. False when none is left after
  // it.
  bool fetch() {
    const std::size_t batch = batch_;
    const auto worse = [](const Entry& a, const Entry& b) { return a.before(b); };
    // The best of each share of the units, then the best of those: the
    // entries are all different, so the batch is the same.
    const std::size_t shares =
        pool_ != nullptr && n_ >= parallel_walk_units ? WorkerPool::usual_shares() : std::size_t{1};
    std::vector<std::vector<Entry>> kept(shares);  // heaps whose top is the worst kept
    const auto look = [&](std::size_t share) {
      const WorkerPool::Range r =
          WorkerPool::share_range({n_ > 0 ? std::size_t{1} : 0, n_}, shares, share);
      std::vector<Entry>& best = kept[share];
      for (std::size_t u = r.begin; u < r.end; ++u) {
        if (p_.haplotype_table[u] != no_haplotype || mark_[u] == picked_mark) continue;
        if (meets_[u] < 0 || depth_[u] < 0) continue;
        const Entry e = bound(static_cast<std::int32_t>(u));
        if (e.links == 0 && e.split == 0) continue;
        if (fetched_ && !boundary_.before(e)) continue;
        if (best.size() < batch) {
          best.push_back(e);
          std::push_heap(best.begin(), best.end(), worse);
        } else if (e.before(best.front())) {
          std::pop_heap(best.begin(), best.end(), worse);
          best.back() = e;
          std::push_heap(best.begin(), best.end(), worse);
        }
      }
    };
    if (shares > 1)
      pool_->run(shares, look);
    else
      look(0);
    std::vector<Entry> best = std::move(kept[0]);
    for (std::size_t share = 1; share < shares; ++share)
      best.insert(best.end(), kept[share].begin(), kept[share].end());
    if (best.size() > batch) {
      std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(batch - 1),
                       best.end(), worse);
      best.resize(batch);
    }
    const bool full = best.size() == batch;
    if (!best.empty()) boundary_ = *std::max_element(best.begin(), best.end(), worse);
    fetched_ = true;
    for (const Entry& e : best) {
      const Gain now = gain(e.unit);
      if (now.links > 0 || now.split > 0) heap_.push({now.links, now.split, e.unit});
    }
    return full;
  }

  PlanPick take(std::int32_t x, const Gain& g) {
    ++picked_;
    PlanPick pick;
    pick.unit = x;
    pick.links_tested = g.links;
    pick.meets = g.meets;
    pick.line_links = g.line_links;
    pick.trunk_links = g.trunk_links;
    const std::size_t c = clan_of(x);
    if (g.trunk_links > 0) pick.trunk_bottom = trunk_bottom_[c];
    // Its line joins the sequenced lines.
    for (std::int32_t u = x; u != g.meets; u = p_.mother_table[u])
      mark_[static_cast<std::size_t>(u)] = picked_mark;
    mark_[static_cast<std::size_t>(x)] = picked_mark;
    ++clan_count_[c];
    // The trunk ends where its line meets it.
    if (trunk_[static_cast<std::size_t>(g.meets)] != 0) {
      for (std::int32_t u = trunk_bottom_[c]; u != g.meets; u = p_.mother_table[u]) {
        trunk_[static_cast<std::size_t>(u)] = 0;
        places_[static_cast<std::size_t>(f_.preorder(u))].trunk = 0;
      }
      trunk_bottom_[c] = g.meets;
    }
    // The bracket it narrows becomes its two parts.
    if (g.bracket >= 0) {
      Bracket& b = brackets_[static_cast<std::size_t>(g.bracket)];
      pick.brackets_narrowed = 1;
      pick.bracket_above = b.above;
      pick.bracket_below = b.below;
      pick.bracket_links =
          depth_[static_cast<std::size_t>(b.below)] - depth_[static_cast<std::size_t>(b.above)];
      const std::int32_t lower = static_cast<std::int32_t>(brackets_.size());
      const Bracket part{g.meets, b.below};
      b.below = g.meets;
      for (std::int32_t u = p_.mother_table[part.below]; u != g.meets; u = p_.mother_table[u])
        places_[static_cast<std::size_t>(f_.preorder(u))].bracket = lower;
      places_[static_cast<std::size_t>(f_.preorder(g.meets))].bracket = -1;
      brackets_.push_back(part);
    }
    return pick;
  }

  const Pedigree& p_;
  const MaternalForest& f_;
  std::size_t n_;
  std::size_t batch_;
  WorkerPool* pool_;
  std::vector<std::int32_t> depth_;  // per unit
  std::vector<std::int32_t> meets_;  // per unit, before any pick: the relevant place, or -1
  std::vector<char> mark_;           // per unit
  std::vector<char> trunk_;          // per unit: on its clan's trunk now
  // Per clan, at the relevant place of its top: its sequenced records now,
  // and its trunk's lowest unit.
  std::vector<std::int64_t> clan_count_;
  std::vector<std::int32_t> trunk_bottom_;
  // Per relevant place, in one slot for the bounds: its depth, its clan,
  // the bracket it lies inside (or -1), and whether it is on the trunk.
  struct Place {
    std::int32_t depth = 0;
    std::int32_t clan = 0;
    std::int32_t bracket = -1;
    std::int32_t trunk = 0;
  };
  std::vector<Place> places_;
  std::vector<Bracket> brackets_;
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const { return b.before(a); }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  Entry boundary_{0, 0, 0};  // the last of the candidates fetched so far
  bool fetched_ = false;
  std::size_t picked_ = 0;
};

}  // namespace

std::vector<PlanPick> plan_sequencing(const Pedigree& pedigree, const MaternalForest& forest,
                                      const BreakDiagnosis& diagnosis, std::int32_t size,
                                      std::size_t batch, WorkerPool* pool) {
  if (size <= 0) return {};
  Planner planner(pedigree, forest, diagnosis, batch, pool);
  return planner.run(size);
}

}  // namespace matriline
