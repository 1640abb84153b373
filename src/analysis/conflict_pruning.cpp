// Conflict pruning from the clan counts. A unit's open count is its number
// of records times the open records of the other groups of its clan (under
// a model, of the groups its own conflicts with), so a removal changes only
// its own clan's candidates, and a heap over the clans picks each removal.
#include "analysis/conflict_pruning.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <queue>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/counting_sort.hpp"
#include "platform/pages.hpp"
#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

namespace {

// The pruning's candidates. The open count of a unit that has not been
// removed is m x (open records of its clan - open records of its group),
// m its number of records, and the largest count wins, the earliest first
// position among equals. Within a group the order of the units therefore
// never changes: most records first, then the earliest. So a group keeps
// its units in that order, split by m into subgroups, and each clan keeps,
// for each m, its subgroups ordered by their group's open records (fewest
// first: most open partners), then by their next unit's first position.
// A removal changes the open records of its own group only, so only the
// subgroups of that group move; the clan's best candidate is then looked
// at again, and a heap over the clans picks the next removal.
// A clan's best candidate for the next removal, on the pruning's heap: its
// open count, its unit's first position, the clan, where the unit stands
// (a subgroup or a group, as the pruning keeps them), and the clan's
// version when it was offered (a later offer makes it stale). The largest
// count comes first, and of equal counts the earliest position.
struct ClanCandidate {
  std::int64_t count;
  std::int32_t first;
  std::int32_t clan, at;
  std::uint32_t version;
  bool operator<(const ClanCandidate& o) const {
    return count != o.count ? count < o.count : first > o.first;
  }
};

// The units tied with a removal: those still open whose open count equals
// the chosen one's, in order of first position, the chosen one left out,
// at most ties_kept and whether there were more, as prune_conflicts keeps
// them. `Pruner` gives its clans' tied units (gather) and its heap of each
// clan's best candidate; clans are taken from the heap in order of their
// best unit's first position, and only as long as one of them can still
// bring a unit among the first ties_kept + 1.
template <typename Pruner, typename Candidate>
void collect_ties(Pruner& pruner, const Candidate& chosen, std::int32_t chosen_unit,
                  Pruning& result) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ties;  // (first position, unit)
  pruner.gather(chosen.clan, chosen.count, ties);
  std::vector<Candidate> taken;
  auto& heap = pruner.heap();
  while (!heap.empty()) {
    const Candidate next = heap.top();
    if (!pruner.current(next)) {
      heap.pop();  // stale: it would be passed over anyway
      continue;
    }
    if (next.count != chosen.count) break;
    // Every tie of this clan and of those after it has a first position at
    // or after next.first.
    std::size_t before = 0;
    for (const auto& [first, unit] : ties) before += first < next.first && unit != chosen_unit;
    if (before > ties_kept) break;
    heap.pop();
    taken.push_back(next);
    pruner.gather(next.clan, chosen.count, ties);
  }
  for (const Candidate& c : taken) heap.push(c);
  std::sort(ties.begin(), ties.end());
  std::vector<std::int32_t> tied;
  bool more = false;
  for (const auto& [first, unit] : ties) {
    if (unit == chosen_unit) continue;
    if (tied.size() == ties_kept) {
      more = true;
      break;
    }
    tied.push_back(unit);
  }
  result.tied_with.push_back(std::move(tied));
  result.more_tied.push_back(more);
}

// The heap's next candidate that is still current, the stale ones before it
// dropped; false when none is left.
template <typename Pruner>
bool next_candidate(Pruner& pruner, ClanCandidate& out) {
  auto& heap = pruner.heap();
  while (!heap.empty()) {
    out = heap.top();
    heap.pop();
    if (pruner.current(out)) return true;
  }
  return false;
}

// Enters a removal in the result: its unit, its open count, with `ties` the
// units tied with it.
template <typename Pruner>
void note_removal(Pruner& pruner, const ClanCandidate& chosen, std::int32_t unit, bool ties,
                  Pruning& result) {
  result.misplaced.push_back(unit);
  result.open_at_removal.push_back(chosen.count);
  if (ties) collect_ties(pruner, chosen, unit, result);
}

// The distinct units of h_list (its leaves) in order of first position:
// each one's first position and its number of records.
template <typename Count>
void units_by_first_position(const Pedigree& pedigree, std::vector<std::int32_t>& first,
                             std::vector<Count>& records, WorkerPool& pool) {
  // 1 + leaf, by unit: fresh zeroed pages, touched only where a sequenced
  // unit lies, and looked up a few positions ahead, as the lookups are at
  // random in a table of the pedigree's size.
  ZeroedArray<std::int32_t> leaf_of(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)));
  const std::size_t h = pedigree.h_list.size();
  const std::int32_t* units = pedigree.h_list.data();
  constexpr std::size_t ahead = 16;
  const std::size_t shares =
      h >= tuning::parallel_clan_positions ? WorkerPool::default_threads() : 1;
  if (shares > 1) {
    // In shares: each unit's first position (1 + it, the least one written),
    // then the positions that are first, numbered in order; the few
    // repeated records are counted last.
    pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t) {
      for (std::size_t p = begin; p < end; ++p) {
        if (p + ahead < end) prefetch_address(&leaf_of[units[p + ahead]]);
        std::atomic_ref<std::int32_t> entry(leaf_of[units[p]]);
        const auto mine = static_cast<std::int32_t>(p) + 1;
        std::int32_t seen = entry.load(std::memory_order_relaxed);
        while ((seen == 0 || seen > mine) &&
               !entry.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
        }
      }
    });
    std::vector<std::uint8_t> is_first(h);
    std::vector<std::size_t> share_first(shares + 1, 0);
    std::vector<std::vector<std::int32_t>> repeats(shares);
    pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
      std::size_t count = 0;
      for (std::size_t p = begin; p < end; ++p) {
        if (p + ahead < end) prefetch_address(&leaf_of[units[p + ahead]]);
        const bool own = leaf_of[units[p]] == static_cast<std::int32_t>(p) + 1;
        is_first[p] = own ? 1 : 0;
        count += own;
        if (!own) repeats[t].push_back(static_cast<std::int32_t>(p));
      }
      share_first[t + 1] = count;
    });
    for (std::size_t t = 0; t < shares; ++t) share_first[t + 1] += share_first[t];
    first.resize(share_first[shares]);
    records.assign(share_first[shares], 1);
    pool.run_range(h, shares, [&](std::size_t begin, std::size_t end, std::size_t t) {
      std::size_t leaf = share_first[t];
      for (std::size_t p = begin; p < end; ++p)
        if (is_first[p] != 0) first[leaf++] = static_cast<std::int32_t>(p);
    });
    for (const std::vector<std::int32_t>& list : repeats)
      for (const std::int32_t p : list) {
        const std::int32_t f = leaf_of[units[p]] - 1;
        ++records[static_cast<std::size_t>(std::lower_bound(first.begin(), first.end(), f) -
                                           first.begin())];
      }
    return;
  }
  // Its entries are read before they are written: the pages of a small
  // table are written once first (see PartitionedMap::index_below).
  if (leaf_of.size() * sizeof(std::int32_t) < tuning::huge_page_bytes)
    touch_pages(leaf_of.data(), leaf_of.size() * sizeof(std::int32_t));
  first.reserve(h);
  records.reserve(h);
  for (std::size_t p = 0; p < h; ++p) {
    if (p + ahead < h) prefetch_address(&leaf_of[units[p + ahead]]);
    std::int32_t& leaf = leaf_of[units[p]];
    if (leaf == 0) {
      leaf = static_cast<std::int32_t>(first.size()) + 1;
      first.push_back(static_cast<std::int32_t>(p));
      records.push_back(0);
    }
    ++records[static_cast<std::size_t>(leaf) - 1];
  }
}

// Counts a removal and keeps the first one's unit for the summary.
void note_first_removal(const Pedigree& pedigree, std::int32_t unit, Pruning& result) {
  if (!result.first_removed_set) {
    result.first_removed_set = true;
    result.first_removed_id = pedigree.ID_table[unit];
    result.first_removed_unit = unit;
  }
  ++result.removed_count;
}

// Each clan's best candidate on a heap, offered with the clan's version: a
// later offer of the clan makes its earlier entries stale.
class ClanOffers {
 public:
  std::priority_queue<ClanCandidate>& heap() { return heap_; }
  bool current(const ClanCandidate& c) const {
    return c.version == version_[static_cast<std::size_t>(c.clan)];
  }

 protected:
  void start_offers(std::size_t clans) { version_.assign(clans, 0); }
  // No candidate yet for clan c, under a fresh version of the clan.
  ClanCandidate fresh_offer(std::int32_t c) {
    const std::uint32_t version = ++version_[static_cast<std::size_t>(c)];
    return {0, 0, c, -1, version};
  }
  // The best candidate found, if any, goes on the heap.
  void push_offer(const ClanCandidate& best) {
    if (best.at >= 0) heap_.push(best);
  }

 private:
  std::vector<std::uint32_t> version_;
  std::priority_queue<ClanCandidate> heap_;
};

class CountedPruning : public ClanOffers {
 public:
  CountedPruning(const Pedigree& pedigree, const ClanCounts& k, WorkerPool& pool)
      : pedigree_(pedigree), k_(k) {
    units_by_first_position(pedigree, first_, records_, pool);
    const std::size_t leaves = first_.size();

    // Units by group, each group's by most records, then first position: a
    // counting sort by group keeps the first positions ascending, and only
    // the rare groups with a unit sampled twice are sorted again.
    const std::size_t groups = k.group_size.size();
    std::vector<std::int32_t> start;
    order_.resize(leaves);
    counting_sort(
        leaves, groups, pool, start, [&](std::size_t l) { return group_of(l); },
        [&](std::size_t l, std::int32_t at) {
          order_[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(l);
        });
    const std::size_t group_shares =
        leaves >= tuning::parallel_clan_positions ? WorkerPool::default_threads() : 1;
    // Groups whose units all have one record each are one subgroup.
    std::vector<std::uint8_t> mixed(groups, 0);
    pool.run_range(groups, group_shares, [&](std::size_t first, std::size_t last, std::size_t) {
      for (std::size_t g = first; g < last; ++g) {
        auto from = order_.begin() + start[g];
        auto to = order_.begin() + start[g + 1];
        if (std::any_of(from, to, [&](std::int32_t l) { return records_[l] != 1; })) {
          mixed[g] = 1;
          std::stable_sort(
              from, to, [&](std::int32_t a, std::int32_t b) { return records_[a] > records_[b]; });
        }
      }
    });

    // Subgroups: runs of one m within a group; buckets: one per clan and m.
    open_in_group_.assign(k.group_size.begin(), k.group_size.end());
    const std::size_t clans = k.clan_start.size() - 1;
    open_in_clan_.resize(clans);
    for (std::size_t c = 0; c < clans; ++c)
      open_in_clan_[c] = k.clan_size(static_cast<std::int32_t>(c));
    group_sub_.assign(groups + 1, 0);
    std::vector<std::vector<std::int32_t>> clan_ms(clans);  // the m of each bucket of a clan
    std::vector<std::int32_t> sub_clan;
    for (std::size_t g = 0; g < groups; ++g) {
      for (std::int32_t i = start[g]; i < start[g + 1];) {
        const std::int32_t m = mixed[g] != 0 ? records_[order_[i]] : 1;
        std::int32_t j = mixed[g] != 0 ? i : start[g + 1];
        while (j < start[g + 1] && records_[order_[j]] == m) ++j;
        subs_.push_back({static_cast<std::int32_t>(g), m, i, j, -1});
        const std::size_t c = static_cast<std::size_t>(k.group_clan[g]);
        std::vector<std::int32_t>& ms = clan_ms[c];
        if (std::find(ms.begin(), ms.end(), m) == ms.end()) ms.push_back(m);
        sub_clan.push_back(static_cast<std::int32_t>(c));
        i = j;
      }
      group_sub_[g + 1] = static_cast<std::int32_t>(subs_.size());
    }
    clan_bucket_.assign(clans + 1, 0);
    for (std::size_t c = 0; c < clans; ++c) {
      for (const std::int32_t m : clan_ms[c]) buckets_.push_back({m, {}});
      clan_bucket_[c + 1] = static_cast<std::int32_t>(buckets_.size());
    }
    // The subgroups into their buckets, in shares of whole clans: a
    // bucket belongs to one clan.
    const std::size_t count = subs_.size();
    const std::size_t sub_shares = count >= tuning::parallel_clan_positions / 4 ? group_shares : 1;
    std::vector<std::size_t> share_sub(sub_shares + 1, count);
    for (std::size_t t = 1; t < sub_shares; ++t) {
      std::size_t i =
          std::max(WorkerPool::share_range(count, sub_shares, t).begin, share_sub[t - 1]);
      while (i > 0 && i < count && sub_clan[i] == sub_clan[i - 1]) ++i;
      share_sub[t] = i;
    }
    share_sub[0] = 0;
    pool.run(sub_shares, [&](std::size_t t) {
      for (std::size_t i = share_sub[t]; i < share_sub[t + 1]; ++i) {
        Sub& sub = subs_[i];
        const std::size_t c = static_cast<std::size_t>(sub_clan[i]);
        const std::vector<std::int32_t>& ms = clan_ms[c];
        sub.bucket = clan_bucket_[c] +
                     static_cast<std::int32_t>(std::find(ms.begin(), ms.end(), sub.m) - ms.begin());
        buckets_[static_cast<std::size_t>(sub.bucket)].subs.insert(
            key(static_cast<std::int32_t>(i)));
      }
    });
    start_offers(clans);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  // The unit of a candidate, and its removal.
  std::int32_t unit_of(const ClanCandidate& top) const {
    const Sub& sub = subs_[static_cast<std::size_t>(top.at)];
    return pedigree_.h_list[first_[static_cast<std::size_t>(order_[sub.head])]];
  }
  void remove(const ClanCandidate& top) {
    take(top);
    offer(top.clan);
  }
  // The removal alone, leaving the clan's next offer to best_of().
  void take(const ClanCandidate& top) { remove_head(top.at); }
  std::size_t clan_count() const { return open_in_clan_.size(); }

 private:
  struct Sub {
    std::int32_t group, m;
    std::int32_t head, end;  // its units still open: order_[head] to order_[end - 1]
    std::int32_t bucket;
  };
  // (open records of the group, first position of the next unit, subgroup)
  using Key = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
  struct Bucket {
    std::int32_t m;
    std::set<Key> subs;
  };
  using Candidate = ClanCandidate;  // its `at` is a subgroup

 public:
  // For collect_ties: the open units of clan c whose count is `count`.
  void gather(std::int32_t c, std::int64_t count,
              std::vector<std::pair<std::int32_t, std::int32_t>>& out) const {
    const std::size_t clan = static_cast<std::size_t>(c);
    for (std::int32_t b = clan_bucket_[clan]; b < clan_bucket_[clan + 1]; ++b) {
      const Bucket& bucket = buckets_[static_cast<std::size_t>(b)];
      if (bucket.m == 0 || count % bucket.m != 0) continue;
      // The subgroups of the bucket whose group leaves that many open
      // records in the clan, at the front of its ordered set.
      const std::int32_t open = open_in_clan_[clan] - static_cast<std::int32_t>(count / bucket.m);
      for (auto it = bucket.subs.lower_bound(Key{open, INT32_MIN, INT32_MIN});
           it != bucket.subs.end() && std::get<0>(*it) == open; ++it) {
        const Sub& sub = subs_[static_cast<std::size_t>(std::get<2>(*it))];
        for (std::int32_t i = sub.head; i < sub.end; ++i) {
          const std::int32_t leaf = order_[static_cast<std::size_t>(i)];
          const std::int32_t first = first_[static_cast<std::size_t>(leaf)];
          out.emplace_back(first, pedigree_.h_list[first]);
        }
      }
    }
  }

 private:
  std::int32_t group_of(std::size_t leaf) const { return k_.group[first_[leaf]]; }
  Key key(std::int32_t i) const {
    const Sub& sub = subs_[static_cast<std::size_t>(i)];
    return {open_in_group_[static_cast<std::size_t>(sub.group)],
            first_[static_cast<std::size_t>(order_[sub.head])], i};
  }

  // The clan's best unit, if it has an open conflict, goes on the heap; any
  // earlier entry of the clan is stale from now on.
  void offer(std::int32_t c) { push_offer(best_of(c)); }

 public:
  // The clan's best unit under a fresh version of the clan; its `at` is
  // below 0 when the clan has no open conflict.
  Candidate best_of(std::int32_t c) {
    const std::size_t clan = static_cast<std::size_t>(c);
    Candidate best = fresh_offer(c);
    for (std::int32_t b = clan_bucket_[clan]; b < clan_bucket_[clan + 1]; ++b) {
      const Bucket& bucket = buckets_[static_cast<std::size_t>(b)];
      if (bucket.subs.empty()) continue;
      const auto [open, first, sub] = *bucket.subs.begin();
      const std::int64_t count = std::int64_t{bucket.m} * (open_in_clan_[clan] - open);
      if (count <= 0) continue;
      const Candidate candidate{count, first, c, sub, best.version};
      if (best.at < 0 || best < candidate) best = candidate;
    }
    return best;
  }

 private:
  void remove_head(std::int32_t i) {
    Sub& removed = subs_[static_cast<std::size_t>(i)];
    const std::size_t g = static_cast<std::size_t>(removed.group);
    // Every subgroup of the group moves: its group has m fewer open records.
    for (std::int32_t j = group_sub_[g]; j < group_sub_[g + 1]; ++j) {
      Sub& sub = subs_[static_cast<std::size_t>(j)];
      if (sub.head < sub.end) buckets_[static_cast<std::size_t>(sub.bucket)].subs.erase(key(j));
    }
    ++removed.head;
    open_in_group_[g] -= removed.m;
    open_in_clan_[static_cast<std::size_t>(k_.group_clan[g])] -= removed.m;
    for (std::int32_t j = group_sub_[g]; j < group_sub_[g + 1]; ++j) {
      Sub& sub = subs_[static_cast<std::size_t>(j)];
      if (sub.head < sub.end) buckets_[static_cast<std::size_t>(sub.bucket)].subs.insert(key(j));
    }
  }

  const Pedigree& pedigree_;
  const ClanCounts& k_;
  std::vector<std::int32_t> first_;    // per unit (leaf): its first position
  std::vector<std::int32_t> records_;  // per unit: its number of records
  std::vector<std::int32_t> order_;    // units by group, then most records, then first position
  std::vector<Sub> subs_;
  std::vector<std::int32_t> group_sub_;  // subgroups of group g: group_sub_[g] to [g + 1] - 1
  std::vector<std::int32_t> open_in_group_, open_in_clan_;
  std::vector<Bucket> buckets_;
  std::vector<std::int32_t> clan_bucket_;  // buckets of clan c: clan_bucket_[c] to [c + 1] - 1
};

// The pruning's candidates under a model. A unit's open count is m x (open
// records of the groups its group conflicts with), the same for all units
// of a group but m, so each group removes its units in a fixed order (most
// records first, then the earliest), and its head is its candidate.
//
// Where every class of a clan lists the classes it does not conflict with
// (under variants, the near lists), the open records that a group conflicts
// with are c - x: x the records removed from its clan so far, and c its
// conflicting records at the start plus the records removed from its own
// class and from the classes on its class's list. A removal raises x, and c
// only for the removed unit's class and the classes on its list. Such a
// clan keys its groups as CountedPruning does: each group's units split by
// m into subgroups, and for each m of the clan its subgroups ordered by c
// (most first), then by their next unit's first position, so that the
// clan's best candidate is the best of a few fronts, whatever x is.
// Every other clan (haplogroup, lists compared pair by pair, and clans whose
// lists are so long that keeping the order would cost more than looking)
// keeps each group's open conflicting records, lowers those of the groups
// that conflict with the removed unit's on each removal, and looks at every
// group of the clan for its best head.
class ModelPruning : public ClanOffers {
 public:
  ModelPruning(const Pedigree& pedigree, const ClanCounts& k, WorkerPool& pool)
      : pedigree_(pedigree), k_(k), r_(k.relation) {
    units_by_first_position(pedigree, first_, records_, pool);
    const std::size_t groups = k.group_size.size();
    start_.assign(groups + 1, 0);
    for (const std::int32_t p : first_) ++start_[static_cast<std::size_t>(k.group[p]) + 1];
    for (std::size_t g = 0; g < groups; ++g) start_[g + 1] += start_[g];
    order_.resize(first_.size());
    {
      std::vector<std::int32_t> fill(start_.begin(), start_.end() - 1);
      for (std::size_t l = 0; l < first_.size(); ++l)
        order_[static_cast<std::size_t>(fill[static_cast<std::size_t>(k.group[first_[l]])]++)] =
            static_cast<std::int32_t>(l);
    }
    for (std::size_t g = 0; g < groups; ++g)
      std::stable_sort(order_.begin() + start_[g], order_.begin() + start_[g + 1],
                       [&](std::int32_t a, std::int32_t b) { return records_[a] > records_[b]; });
    head_.assign(start_.begin(), start_.end() - 1);
    sum_.assign(r_.conflicting.begin(), r_.conflicting.end());
    const std::size_t clans = k.clan_start.size() - 1;
    clan_group_.assign(clans + 1, static_cast<std::int32_t>(groups));
    for (std::size_t g = groups; g-- > 0;)
      clan_group_[static_cast<std::size_t>(k.group_clan[g])] = static_cast<std::int32_t>(g);
    for (std::size_t c = clans; c-- > 0;)
      if (clan_group_[c] > clan_group_[c + 1]) clan_group_[c] = clan_group_[c + 1];
    key_clans(clans);
    start_offers(clans);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  // The unit of a candidate, and its removal.
  std::int32_t unit_of(const ClanCandidate& top) const {
    const std::int32_t i = keyed_[static_cast<std::size_t>(top.clan)] != 0
                               ? subs_[static_cast<std::size_t>(top.at)].head
                               : head_[static_cast<std::size_t>(top.at)];
    const std::int32_t leaf = order_[static_cast<std::size_t>(i)];
    return pedigree_.h_list[first_[static_cast<std::size_t>(leaf)]];
  }
  void remove(const ClanCandidate& top) {
    take(top);
    offer(top.clan);
  }
  // The removal alone, leaving the clan's next offer to best_of().
  void take(const ClanCandidate& top) {
    if (keyed_[static_cast<std::size_t>(top.clan)] != 0)
      remove_keyed(top);
    else
      remove_scanned(top);
  }
  std::size_t clan_count() const { return keyed_.size(); }

 private:
  // A run of one m in a group's order: its units still open are order_[head]
  // to order_[end - 1].
  struct Sub {
    std::int32_t group, m;
    std::int32_t head, end;
    std::int32_t bucket;
  };
  // (-c of the group, first position of the next unit, subgroup)
  using Key = std::tuple<std::int64_t, std::int32_t, std::int32_t>;
  struct Bucket {
    std::int32_t m;
    std::set<Key> subs;
  };
  using Candidate = ClanCandidate;  // its `at` is a subgroup in a keyed clan, else a group

  // Above this, per unit and class on its list, a clan is looked at group by
  // group: keeping the order takes a few steps of a balanced tree for each
  // subgroup of the classes on the removed unit's list, looking one step for
  // each group of the clan. Small clans are keyed whenever they can be.
  static constexpr std::uint64_t keyed_cost_factor = 8;
  static constexpr std::uint64_t keyed_allowance = std::uint64_t{1} << 13;

  // Whether the classes of clan c all have near lists that the keys can
  // follow (ascending, without the class itself, within the clan), and
  // keeping the order costs less than looking at every group on each
  // removal, when all of the clan's units go; `subs` gives each class's
  // number of subgroups.
  bool keyable(std::size_t c, const std::vector<std::int64_t>& subs) const {
    const std::int32_t g0 = clan_group_[c], g1 = clan_group_[c + 1];
    if (g1 - g0 < 2) return false;
    // The clan's classes: numbered from its first group's, as first met.
    const std::int32_t k0 = r_.klass[static_cast<std::size_t>(g0)];
    std::int32_t k1 = k0 + 1;
    for (std::int32_t g = g0; g < g1; ++g)
      k1 = std::max(k1, r_.klass[static_cast<std::size_t>(g)] + 1);
    for (std::int32_t j = k0; j < k1; ++j) {
      const std::int64_t begin = r_.near_begin[static_cast<std::size_t>(j)];
      const std::int64_t end = r_.near_end[static_cast<std::size_t>(j)];
      if (begin < 0) return false;
      for (std::int64_t x = begin; x < end; ++x) {
        const std::int32_t n = r_.near[static_cast<std::size_t>(x)].klass;
        if (n < k0 || n >= k1 || n == j ||
            (x > begin && r_.near[static_cast<std::size_t>(x) - 1].klass >= n))
          return false;
      }
    }
    const auto units = static_cast<std::uint64_t>(start_[static_cast<std::size_t>(g1)] -
                                                  start_[static_cast<std::size_t>(g0)]);
    const std::uint64_t limit =
        (units * static_cast<std::uint64_t>(g1 - g0) + keyed_allowance) / keyed_cost_factor;
    std::uint64_t cost = 0;
    for (std::int32_t g = g0; g < g1; ++g) {
      const auto x = static_cast<std::size_t>(g);
      const std::int32_t j = r_.klass[x];
      auto w = static_cast<std::uint64_t>(subs[static_cast<std::size_t>(j)]);
      for (std::int64_t n = r_.near_begin[static_cast<std::size_t>(j)];
           n < r_.near_end[static_cast<std::size_t>(j)]; ++n)
        w += static_cast<std::uint64_t>(
            subs[static_cast<std::size_t>(r_.near[static_cast<std::size_t>(n)].klass)]);
      cost += static_cast<std::uint64_t>(start_[x + 1] - start_[x]) * w;
      if (cost > limit) return false;
    }
    return true;
  }

  // Decides which clans are keyed, and gives their groups subgroups and
  // their subgroups buckets.
  void key_clans(std::size_t clans) {
    const std::size_t groups = k_.group_size.size();
    const std::size_t classes = r_.near_begin.size();
    // Each class's groups, and its number of subgroups.
    class_start_.assign(classes + 1, 0);
    for (std::size_t g = 0; g < groups; ++g)
      ++class_start_[static_cast<std::size_t>(r_.klass[g]) + 1];
    for (std::size_t j = 0; j < classes; ++j) class_start_[j + 1] += class_start_[j];
    class_groups_.resize(groups);
    std::vector<std::int64_t> subs(classes, 0);
    {
      std::vector<std::int32_t> fill(class_start_.begin(), class_start_.end() - 1);
      for (std::size_t g = 0; g < groups; ++g) {
        const auto j = static_cast<std::size_t>(r_.klass[g]);
        class_groups_[static_cast<std::size_t>(fill[j]++)] = static_cast<std::int32_t>(g);
        for (std::int32_t i = start_[g]; i < start_[g + 1]; ++i)
          subs[j] += i == start_[g] || records_[static_cast<std::size_t>(order_[i])] !=
                                           records_[static_cast<std::size_t>(order_[i - 1])];
      }
    }
    keyed_.assign(clans, 0);
    removed_.assign(clans, 0);
    near_removed_.assign(classes, 0);
    group_sub_.assign(groups + 1, 0);
    clan_bucket_.assign(clans + 1, 0);
    for (std::size_t c = 0; c < clans; ++c) {
      const auto g0 = static_cast<std::size_t>(clan_group_[c]);
      const auto g1 = static_cast<std::size_t>(clan_group_[c + 1]);
      keyed_[c] = keyable(c, subs) ? 1 : 0;
      std::vector<std::int32_t> ms;  // the m of each bucket of the clan
      for (std::size_t g = g0; g < g1; ++g) {
        if (keyed_[c] != 0)
          for (std::int32_t i = start_[g]; i < start_[g + 1];) {
            const std::int64_t m = records_[static_cast<std::size_t>(order_[i])];
            std::int32_t e = i;
            while (e < start_[g + 1] && records_[static_cast<std::size_t>(order_[e])] == m) ++e;
            auto at = std::find(ms.begin(), ms.end(), m);
            if (at == ms.end()) {
              at = ms.insert(ms.end(), static_cast<std::int32_t>(m));
              buckets_.push_back({static_cast<std::int32_t>(m), {}});
            }
            subs_.push_back({static_cast<std::int32_t>(g), static_cast<std::int32_t>(m), i, e,
                             clan_bucket_[c] + static_cast<std::int32_t>(at - ms.begin())});
            i = e;
          }
        group_sub_[g + 1] = static_cast<std::int32_t>(subs_.size());
      }
      clan_bucket_[c + 1] = static_cast<std::int32_t>(buckets_.size());
    }
    for (std::size_t i = 0; i < subs_.size(); ++i)
      buckets_[static_cast<std::size_t>(subs_[i].bucket)].subs.insert(
          key(static_cast<std::int32_t>(i)));
  }

  // A keyed group's open conflicting records are c - x, its clan's x.
  std::int64_t c_of(std::int32_t g) const {
    const auto x = static_cast<std::size_t>(g);
    return r_.conflicting[x] + near_removed_[static_cast<std::size_t>(r_.klass[x])];
  }
  Key key(std::int32_t i) const {
    const Sub& sub = subs_[static_cast<std::size_t>(i)];
    return {-c_of(sub.group), first_[static_cast<std::size_t>(order_[sub.head])], i};
  }
  // Takes the open subgroups of class j out of their buckets (insert: back
  // in).
  void key_class(std::int32_t j, bool insert) {
    const auto x = static_cast<std::size_t>(j);
    for (std::int32_t t = class_start_[x]; t < class_start_[x + 1]; ++t) {
      const auto g = static_cast<std::size_t>(class_groups_[static_cast<std::size_t>(t)]);
      for (std::int32_t i = group_sub_[g]; i < group_sub_[g + 1]; ++i) {
        const Sub& sub = subs_[static_cast<std::size_t>(i)];
        if (sub.head == sub.end) continue;
        std::set<Key>& set = buckets_[static_cast<std::size_t>(sub.bucket)].subs;
        if (insert)
          set.insert(key(i));
        else
          set.erase(key(i));
      }
    }
  }

  // The removed unit's records leave x, and join c of its own class and of
  // the classes on its list.
  void remove_keyed(const ClanCandidate& top) {
    Sub& removed = subs_[static_cast<std::size_t>(top.at)];
    const std::int32_t m = removed.m;
    const std::int32_t j = r_.klass[static_cast<std::size_t>(removed.group)];
    key_class(j, false);
    ++removed.head;
    near_removed_[static_cast<std::size_t>(j)] += m;
    key_class(j, true);
    for (std::int64_t n = r_.near_begin[static_cast<std::size_t>(j)];
         n < r_.near_end[static_cast<std::size_t>(j)]; ++n) {
      const std::int32_t near = r_.near[static_cast<std::size_t>(n)].klass;
      key_class(near, false);
      near_removed_[static_cast<std::size_t>(near)] += m;
      key_class(near, true);
    }
    removed_[static_cast<std::size_t>(top.clan)] += m;
  }

  // The sums of the groups that conflict with the removed unit's lose its
  // records.
  void remove_scanned(const ClanCandidate& top) {
    const std::size_t g = static_cast<std::size_t>(top.at);
    const std::int32_t leaf = order_[static_cast<std::size_t>(head_[g]++)];
    const std::int64_t m = records_[static_cast<std::size_t>(leaf)];
    for (std::int32_t o = clan_group_[static_cast<std::size_t>(top.clan)];
         o < clan_group_[static_cast<std::size_t>(top.clan) + 1]; ++o)
      if (r_.conflict(top.at, o)) sum_[static_cast<std::size_t>(o)] -= m;
  }

 public:
  // For collect_ties: the open units of clan c whose count is `count`: in
  // each group, those with count / (its open conflicting records) records,
  // a run of its order.
  void gather(std::int32_t c, std::int64_t count,
              std::vector<std::pair<std::int32_t, std::int32_t>>& out) const {
    const std::size_t clan = static_cast<std::size_t>(c);
    if (keyed_[clan] != 0) {
      // Only the clan's earliest ties_kept + 2 can be kept, whichever of
      // them is the chosen unit: each subgroup's units run by first
      // position, and the subgroups of one count by their next unit's.
      const std::size_t most = ties_kept + 2;
      std::vector<std::int32_t> kept;  // a heap, the latest on top
      auto keep = [&](std::int32_t first) {
        if (kept.size() == most) {
          if (first > kept.front()) return false;
          std::pop_heap(kept.begin(), kept.end());
          kept.pop_back();
        }
        kept.push_back(first);
        std::push_heap(kept.begin(), kept.end());
        return true;
      };
      for (std::int32_t b = clan_bucket_[clan]; b < clan_bucket_[clan + 1]; ++b) {
        const Bucket& bucket = buckets_[static_cast<std::size_t>(b)];
        if (count % bucket.m != 0) continue;
        // The subgroups whose group has count / m open conflicting records.
        const std::int64_t key_c = -(count / bucket.m + removed_[clan]);
        for (auto it = bucket.subs.lower_bound(Key{key_c, INT32_MIN, INT32_MIN});
             it != bucket.subs.end() && std::get<0>(*it) == key_c; ++it) {
          const Sub& sub = subs_[static_cast<std::size_t>(std::get<2>(*it))];
          if (kept.size() == most && std::get<1>(*it) > kept.front()) break;
          for (std::int32_t i = sub.head; i < sub.end; ++i)
            if (!keep(first_[static_cast<std::size_t>(order_[i])])) break;
        }
      }
      for (const std::int32_t first : kept) out.emplace_back(first, pedigree_.h_list[first]);
      return;
    }
    for (std::int32_t g = clan_group_[clan]; g < clan_group_[clan + 1]; ++g) {
      const std::size_t x = static_cast<std::size_t>(g);
      if (sum_[x] <= 0 || count % sum_[x] != 0) continue;
      const std::int64_t m = count / sum_[x];
      for (std::int32_t i = head_[x]; i < start_[x + 1]; ++i) {
        const std::int32_t leaf = order_[static_cast<std::size_t>(i)];
        const std::int64_t records = records_[static_cast<std::size_t>(leaf)];
        if (records < m) break;
        if (records > m) continue;
        const std::int32_t first = first_[static_cast<std::size_t>(leaf)];
        out.emplace_back(first, pedigree_.h_list[first]);
      }
    }
  }

 private:
  // The clan's best unit, if it has an open conflict, goes on the heap; any
  // earlier entry of the clan is stale from now on.
  void offer(std::int32_t c) { push_offer(best_of(c)); }

 public:
  // The clan's best unit under a fresh version of the clan; its `at` is
  // below 0 when the clan has no open conflict.
  Candidate best_of(std::int32_t c) {
    const std::size_t clan = static_cast<std::size_t>(c);
    Candidate best = fresh_offer(c);
    if (keyed_[clan] != 0) {
      for (std::int32_t b = clan_bucket_[clan]; b < clan_bucket_[clan + 1]; ++b) {
        const Bucket& bucket = buckets_[static_cast<std::size_t>(b)];
        if (bucket.subs.empty()) continue;
        const auto [key_c, first, sub] = *bucket.subs.begin();
        const std::int64_t count = std::int64_t{bucket.m} * (-key_c - removed_[clan]);
        if (count <= 0) continue;
        const Candidate candidate{count, first, c, sub, best.version};
        if (best.at < 0 || best < candidate) best = candidate;
      }
    } else {
      for (std::int32_t g = clan_group_[clan]; g < clan_group_[clan + 1]; ++g) {
        const std::size_t x = static_cast<std::size_t>(g);
        if (head_[x] == start_[x + 1] || sum_[x] <= 0) continue;
        const std::int32_t leaf = order_[static_cast<std::size_t>(head_[x])];
        const Candidate candidate{records_[static_cast<std::size_t>(leaf)] * sum_[x],
                                  first_[static_cast<std::size_t>(leaf)], c, g, best.version};
        if (best.at < 0 || best < candidate) best = candidate;
      }
    }
    return best;
  }

 private:
  const Pedigree& pedigree_;
  const ClanCounts& k_;
  const ClanRelation& r_;
  std::vector<std::int32_t> first_;       // per unit (leaf): its first position
  std::vector<std::int64_t> records_;     // per unit: its number of records
  std::vector<std::int32_t> order_;       // units by group, then most records, then first position
  std::vector<std::int32_t> start_;       // per group: its units in order_ from here
  std::vector<std::int32_t> clan_group_;  // groups of clan c: clan_group_[c] to [c + 1] - 1
  std::vector<std::uint8_t> keyed_;       // per clan: whether it is keyed
  // Clans looked at group by group.
  std::vector<std::int32_t> head_;  // per group: its next unit in order_
  std::vector<std::int64_t> sum_;   // per group: open records it conflicts with
  // Keyed clans.
  std::vector<std::int64_t> removed_;       // per clan: x, its records removed
  std::vector<std::int64_t> near_removed_;  // per class: records removed from it and its list
  std::vector<std::int32_t> class_start_;   // groups of class j: class_groups_[class_start_[j]]
  std::vector<std::int32_t> class_groups_;  // to [class_start_[j + 1] - 1]
  std::vector<Sub> subs_;
  std::vector<std::int32_t> group_sub_;  // subgroups of group g: group_sub_[g] to [g + 1] - 1
  std::vector<Bucket> buckets_;
  std::vector<std::int32_t> clan_bucket_;  // buckets of clan c: clan_bucket_[c] to [c + 1] - 1
};

// The removals of a pruner, one at a time, until no clan offers a unit with
// an open conflict.
template <typename Pruner>
Pruning run_pruning(const Pedigree& pedigree, Pruner& pruner, std::vector<std::int32_t> misplaced,
                    bool ties) {
  Pruning result;
  result.misplaced = std::move(misplaced);
  result.misplaced.clear();
  ClanCandidate top{};
  while (next_candidate(pruner, top)) {
    const std::int32_t unit = pruner.unit_of(top);
    note_removal(pruner, top, unit, ties, result);
    note_first_removal(pedigree, unit, result);
    pruner.remove(top);
  }
  return result;
}

// The same removals, clan by clan in shares. A removal changes only its own
// clan's open counts, and only lowers them, so each clan's removals come in
// the order of the heap (most open conflicts, then the earliest first
// position) whatever the other clans do, and the run's order is that of all
// clans' removals merged by the same key, which no two units share.
template <typename Pruner>
Pruning run_pruning_by_clan(const Pedigree& pedigree, const ClanCounts& counts, Pruner& pruner,
                            std::vector<std::int32_t> misplaced, WorkerPool& pool) {
  struct Removal {
    std::int64_t count;
    std::int32_t first;
    std::int32_t unit;
  };
  const std::size_t clans = pruner.clan_count();
  const std::size_t h = pedigree.h_list.size();
  const std::size_t shares = std::min<std::size_t>(WorkerPool::default_threads(), clans);
  // Whole clans to each share, about equal numbers of records.
  std::vector<std::size_t> share_clan(shares + 1, clans);
  for (std::size_t t = 0; t < shares; ++t)
    share_clan[t] = static_cast<std::size_t>(
        std::lower_bound(counts.clan_start.begin(), counts.clan_start.end() - 1,
                         static_cast<std::int32_t>(WorkerPool::share_range(h, shares, t).begin)) -
        counts.clan_start.begin());
  std::vector<std::vector<Removal>> found(shares);
  const auto earlier = [](const Removal& a, const Removal& b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  };
  pool.run(shares, [&](std::size_t t) {
    std::vector<Removal>& out = found[t];
    for (std::size_t c = share_clan[t]; c < share_clan[t + 1]; ++c) {
      for (;;) {
        const ClanCandidate best = pruner.best_of(static_cast<std::int32_t>(c));
        if (best.at < 0) break;
        out.push_back({best.count, best.first, pruner.unit_of(best)});
        pruner.take(best);
      }
    }
    std::sort(out.begin(), out.end(), earlier);
  });
  // The shares' removals merged: the earliest head of the shares' lists
  // each time, through a heap of the shares.
  std::size_t total = 0;
  for (const std::vector<Removal>& f : found) total += f.size();
  Pruning result;
  result.misplaced = std::move(misplaced);
  result.misplaced.clear();
  result.misplaced.reserve(total);
  result.open_at_removal.reserve(total);
  std::vector<std::size_t> head(shares, 0);
  const auto later_head = [&](std::size_t a, std::size_t b) {
    return earlier(found[b][head[b]], found[a][head[a]]);
  };
  std::vector<std::size_t> heap;
  for (std::size_t t = 0; t < shares; ++t)
    if (!found[t].empty()) heap.push_back(t);
  std::make_heap(heap.begin(), heap.end(), later_head);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later_head);
    const std::size_t t = heap.back();
    const Removal& r = found[t][head[t]++];
    result.misplaced.push_back(r.unit);
    result.open_at_removal.push_back(r.count);
    if (head[t] < found[t].size())
      std::push_heap(heap.begin(), heap.end(), later_head);
    else
      heap.pop_back();
  }
  if (total > 0) note_first_removal(pedigree, result.misplaced.front(), result);
  result.removed_count = static_cast<std::int64_t>(total);
  return result;
}

// The removals, by clan in shares where there are enough records and no
// ties are kept (the ties of a removal are those of every clan at its turn).
template <typename Pruner>
Pruning run_pruner(const Pedigree& pedigree, const ClanCounts& counts, Pruner& pruner,
                   std::vector<std::int32_t> misplaced, bool ties, WorkerPool& pool) {
  if (ties || pedigree.h_list.size() < tuning::parallel_clan_positions || pruner.clan_count() < 2 ||
      WorkerPool::default_threads() < 2)
    return run_pruning(pedigree, pruner, std::move(misplaced), ties);
  return run_pruning_by_clan(pedigree, counts, pruner, std::move(misplaced), pool);
}

}  // namespace

Pruning prune_conflicts(const Pedigree& pedigree, const ClanCounts& counts,
                        std::vector<std::int32_t> misplaced, const PruningOptions& options) {
  WorkerPool alone(0);
  return prune_conflicts(pedigree, counts, alone, std::move(misplaced), options);
}

Pruning prune_conflicts(const Pedigree& pedigree, const ClanCounts& counts, WorkerPool& pool,
                        std::vector<std::int32_t> misplaced, const PruningOptions& options) {
  if (pedigree.h_list.empty()) {
    Pruning none;
    none.misplaced = std::move(misplaced);
    none.misplaced.clear();
    return none;
  }
  if (counts.modelled()) {
    ModelPruning pruner(pedigree, counts, pool);
    return run_pruner(pedigree, counts, pruner, std::move(misplaced), options.ties, pool);
  }
  CountedPruning pruner(pedigree, counts, pool);
  return run_pruner(pedigree, counts, pruner, std::move(misplaced), options.ties, pool);
}

}  // namespace matriline
