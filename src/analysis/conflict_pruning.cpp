// Conflict pruning from the clan counts. A unit's open count is its number
// of records times the open records of the other groups of its clan (under
// a model, of the groups its own conflicts with), so a removal changes only
// its own clan's candidates, and a heap over the clans picks each removal.
#include "analysis/conflict_pruning.hpp"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/pages.hpp"
#include "platform/tuning.hpp"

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
                             std::vector<Count>& records) {
  // 1 + leaf, by unit: fresh zeroed pages, touched only where a sequenced
  // unit lies, and looked up a few positions ahead, as the lookups are at
  // random in a table of the pedigree's size.
  ZeroedArray<std::int32_t> leaf_of(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)));
  // Its entries are read before they are written: the pages of a small
  // table are written once first (see PartitionedMap::index_below).
  if (leaf_of.size() * sizeof(std::int32_t) < tuning::huge_page_bytes)
    touch_pages(leaf_of.data(), leaf_of.size() * sizeof(std::int32_t));
  const std::size_t h = pedigree.h_list.size();
  first.reserve(h);
  records.reserve(h);
  constexpr std::size_t ahead = 16;
  for (std::size_t p = 0; p < h; ++p) {
    if (p + ahead < h) prefetch_address(&leaf_of[pedigree.h_list[p + ahead]]);
    std::int32_t& leaf = leaf_of[pedigree.h_list[p]];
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
  CountedPruning(const Pedigree& pedigree, const ClanCounts& k) : pedigree_(pedigree), k_(k) {
    units_by_first_position(pedigree, first_, records_);
    const std::size_t leaves = first_.size();

    // Units by group, each group's by most records, then first position: a
    // counting sort by group keeps the first positions ascending, and only
    // the rare groups with a unit sampled twice are sorted again.
    const std::size_t groups = k.group_size.size();
    std::vector<std::int32_t> start(groups + 1, 0);
    for (std::size_t l = 0; l < leaves; ++l) ++start[static_cast<std::size_t>(group_of(l)) + 1];
    for (std::size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    order_.resize(leaves);
    {
      std::vector<std::int32_t> fill(start.begin(), start.end() - 1);
      for (std::size_t l = 0; l < leaves; ++l)
        order_[static_cast<std::size_t>(fill[static_cast<std::size_t>(group_of(l))]++)] =
            static_cast<std::int32_t>(l);
    }
    for (std::size_t g = 0; g < groups; ++g) {
      auto from = order_.begin() + start[g];
      auto to = order_.begin() + start[g + 1];
      if (std::any_of(from, to, [&](std::int32_t l) { return records_[l] != 1; }))
        std::stable_sort(from, to,
                         [&](std::int32_t a, std::int32_t b) { return records_[a] > records_[b]; });
    }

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
        const std::int32_t m = records_[order_[i]];
        std::int32_t j = i;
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
    for (std::size_t i = 0; i < subs_.size(); ++i) {
      Sub& sub = subs_[i];
      const std::size_t c = static_cast<std::size_t>(sub_clan[i]);
      const std::vector<std::int32_t>& ms = clan_ms[c];
      sub.bucket = clan_bucket_[c] +
                   static_cast<std::int32_t>(std::find(ms.begin(), ms.end(), sub.m) - ms.begin());
      buckets_[static_cast<std::size_t>(sub.bucket)].subs.insert(key(static_cast<std::int32_t>(i)));
    }
    start_offers(clans);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  // The unit of a candidate, and its removal.
  std::int32_t unit_of(const ClanCandidate& top) const {
    const Sub& sub = subs_[static_cast<std::size_t>(top.at)];
    return pedigree_.h_list[first_[static_cast<std::size_t>(order_[sub.head])]];
  }
  void remove(const ClanCandidate& top) {
    remove_head(top.at);
    offer(top.clan);
  }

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
  void offer(std::int32_t c) {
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
    push_offer(best);
  }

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
// records first, then the earliest), and its head is its candidate. A
// removal lowers the sums of the groups that conflict with the removed
// unit's, all in its clan; the clan's best head is then looked for again.
class ModelPruning : public ClanOffers {
 public:
  ModelPruning(const Pedigree& pedigree, const ClanCounts& k) : pedigree_(pedigree), k_(k) {
    units_by_first_position(pedigree, first_, records_);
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
    sum_.assign(k.relation.conflicting.begin(), k.relation.conflicting.end());
    const std::size_t clans = k.clan_start.size() - 1;
    clan_group_.assign(clans + 1, static_cast<std::int32_t>(groups));
    for (std::size_t g = groups; g-- > 0;)
      clan_group_[static_cast<std::size_t>(k.group_clan[g])] = static_cast<std::int32_t>(g);
    for (std::size_t c = clans; c-- > 0;)
      if (clan_group_[c] > clan_group_[c + 1]) clan_group_[c] = clan_group_[c + 1];
    start_offers(clans);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  // The unit of a candidate, and its removal: the sums of the groups that
  // conflict with its own lose its records.
  std::int32_t unit_of(const ClanCandidate& top) const {
    const std::int32_t leaf =
        order_[static_cast<std::size_t>(head_[static_cast<std::size_t>(top.at)])];
    return pedigree_.h_list[first_[static_cast<std::size_t>(leaf)]];
  }
  void remove(const ClanCandidate& top) {
    const std::size_t g = static_cast<std::size_t>(top.at);
    const std::int32_t leaf = order_[static_cast<std::size_t>(head_[g]++)];
    const std::int64_t m = records_[static_cast<std::size_t>(leaf)];
    for (std::int32_t o = clan_group_[static_cast<std::size_t>(top.clan)];
         o < clan_group_[static_cast<std::size_t>(top.clan) + 1]; ++o)
      if (k_.relation.conflict(top.at, o)) sum_[static_cast<std::size_t>(o)] -= m;
    offer(top.clan);
  }

 private:
  using Candidate = ClanCandidate;  // its `at` is a group

 public:
  // For collect_ties: the open units of clan c whose count is `count`: in
  // each group, those with count / sum records, a run of its order.
  void gather(std::int32_t c, std::int64_t count,
              std::vector<std::pair<std::int32_t, std::int32_t>>& out) const {
    const std::size_t clan = static_cast<std::size_t>(c);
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
  void offer(std::int32_t c) {
    const std::size_t clan = static_cast<std::size_t>(c);
    Candidate best = fresh_offer(c);
    for (std::int32_t g = clan_group_[clan]; g < clan_group_[clan + 1]; ++g) {
      const std::size_t x = static_cast<std::size_t>(g);
      if (head_[x] == start_[x + 1] || sum_[x] <= 0) continue;
      const std::int32_t leaf = order_[static_cast<std::size_t>(head_[x])];
      const Candidate candidate{records_[static_cast<std::size_t>(leaf)] * sum_[x],
                                first_[static_cast<std::size_t>(leaf)], c, g, best.version};
      if (best.at < 0 || best < candidate) best = candidate;
    }
    push_offer(best);
  }

  const Pedigree& pedigree_;
  const ClanCounts& k_;
  std::vector<std::int32_t> first_;       // per unit (leaf): its first position
  std::vector<std::int64_t> records_;     // per unit: its number of records
  std::vector<std::int32_t> order_;       // units by group, then most records, then first position
  std::vector<std::int32_t> start_;       // per group: its units in order_ from here
  std::vector<std::int32_t> head_;        // per group: its next unit in order_
  std::vector<std::int64_t> sum_;         // per group: open records it conflicts with
  std::vector<std::int32_t> clan_group_;  // groups of clan c: clan_group_[c] to [c + 1] - 1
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

}  // namespace

Pruning prune_conflicts(const Pedigree& pedigree, const ClanCounts& counts,
                        std::vector<std::int32_t> misplaced, const PruningOptions& options) {
  if (pedigree.h_list.empty()) {
    Pruning none;
    none.misplaced = std::move(misplaced);
    none.misplaced.clear();
    return none;
  }
  if (counts.modelled()) {
    ModelPruning pruner(pedigree, counts);
    return run_pruning(pedigree, pruner, std::move(misplaced), options.ties);
  }
  CountedPruning pruner(pedigree, counts);
  return run_pruning(pedigree, pruner, std::move(misplaced), options.ties);
}

}  // namespace matriline
