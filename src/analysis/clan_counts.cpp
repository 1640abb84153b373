// Clans and haplotype groups of the sequenced records, the comparison's
// results and the pruning from their counts, and the conflicting pairs
// found without a scan of all pairs.
#include "analysis/clan_counts.hpp"

#include <algorithm>
#include <atomic>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

std::int64_t ClanCounts::partners_after(std::int64_t p) const {
  if (modelled()) return relation.conflicting_after[static_cast<std::size_t>(p)];
  const std::int32_t c = clan[p];
  const std::int64_t later_in_clan = clan_start[c + 1] - 1 - place[p];
  const std::int64_t later_in_group = group_size[group[p]] - 1 - place_in_group[p];
  return later_in_clan - later_in_group;
}

void ClanCounts::list_partners(std::int64_t p, std::vector<std::int32_t>& out, std::int64_t begin,
                               std::int64_t end_entry) const {
  out.clear();
  const std::int32_t c = clan[p];
  const std::int32_t own = group[p];
  std::int32_t i = begin >= 0 ? static_cast<std::int32_t>(begin) : clan_start[c];
  const std::int32_t end =
      end_entry >= 0 ? static_cast<std::int32_t>(end_entry) : clan_start[c + 1];
  // Runs of the position's own group are skipped whole, so the walk costs
  // about one step per partner.
  while (i < end) {
    if (!conflict(own, member_group[i])) {
      i = run_end[i];
      continue;
    }
    out.push_back(members[i]);
    ++i;
  }
}

namespace {

// Decides the outcomes between the groups of each clan and what follows
// from them per group and per position.
void relate_groups(const Pedigree& pedigree, ClanCounts& k, const HaplotypeModel& model) {
  ClanRelation& r = k.relation;
  r.decided = true;
  const std::size_t groups = k.group_size.size();
  const std::size_t clans = k.clan_start.size() - 1;
  r.row.resize(groups);
  r.local.resize(groups);
  r.key.resize(groups);
  r.conflicting.assign(groups, 0);
  r.unresolved.assign(groups, 0);
  r.conflicting_after.assign(pedigree.h_list.size(), 0);
  // The code of each group, from its first member.
  std::vector<std::int32_t> group_code(groups, -1);
  for (std::size_t i = 0; i < k.members.size(); ++i) {
    std::int32_t& code = group_code[static_cast<std::size_t>(k.member_group[i])];
    if (code < 0) code = pedigree.haplotype_table[pedigree.h_list[k.members[i]]];
  }
  // Key numbers by code, each code's key made once.
  std::vector<std::int32_t> key_of_code(pedigree.haplotype_strings.size(), -1);
  std::unordered_map<std::string, std::int32_t> key_number;
  for (std::size_t g = 0; g < groups; ++g) {
    std::int32_t& key = key_of_code[static_cast<std::size_t>(group_code[g])];
    if (key < 0) {
      const auto [it, fresh] = key_number.try_emplace(
          model.key(pedigree.haplotype_strings[static_cast<std::size_t>(group_code[g])]),
          static_cast<std::int32_t>(key_number.size()));
      key = it->second;
    }
    r.key[g] = key;
  }
  // Groups are numbered clan by clan.
  std::size_t g = 0;
  std::vector<HaplotypeModel::Reading> readings;
  for (std::size_t c = 0; c < clans; ++c) {
    const std::size_t first = g;
    while (g < groups && static_cast<std::size_t>(k.group_clan[g]) == c) ++g;
    const std::size_t n = g - first;
    const std::size_t base = r.outcome.size();
    r.outcome.resize(base + n * n, Outcome::match);
    readings.clear();
    for (std::size_t a = 0; a < n; ++a) {
      r.row[first + a] = static_cast<std::int64_t>(base + a * n);
      r.local[first + a] = static_cast<std::int32_t>(a);
      readings.push_back(
          model.read(pedigree.haplotype_strings[static_cast<std::size_t>(group_code[first + a])]));
    }
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) {
        const Outcome o = model.compare(readings[a], readings[b]);
        r.outcome[base + a * n + b] = r.outcome[base + b * n + a] = o;
        const std::int64_t size_a = k.group_size[first + a];
        const std::int64_t size_b = k.group_size[first + b];
        if (o == Outcome::conflict) {
          r.conflicting[first + a] += size_b;
          r.conflicting[first + b] += size_a;
        } else if (o == Outcome::unresolved) {
          r.unresolved[first + a] += size_b;
          r.unresolved[first + b] += size_a;
          r.unresolved_pairs += size_a * size_b;
        }
      }
    // Conflicting records after each member: a sweep from the clan's last
    // member, with the records met so far per group.
    std::vector<std::int64_t> later(n, 0);
    for (std::int32_t i = k.clan_start[c + 1]; i-- > k.clan_start[c];) {
      const std::size_t own = static_cast<std::size_t>(k.member_group[i]) - first;
      std::int64_t sum = 0;
      const Outcome* line = r.outcome.data() + base + own * n;
      for (std::size_t b = 0; b < n; ++b)
        if (line[b] == Outcome::conflict) sum += later[b];
      r.conflicting_after[static_cast<std::size_t>(k.members[i])] = sum;
      ++later[own];
    }
  }
}

}  // namespace

ClanCounts count_clans(const Pedigree& pedigree, const MaternalForest& forest, WorkerPool& pool,
                       const HaplotypeModel* model) {
  ClanCounts k;
  const std::size_t h = pedigree.h_list.size();
  k.clan.resize(h);
  k.group.resize(h);
  k.place.resize(h);
  k.place_in_group.resize(h);
  k.members.resize(h);
  k.member_group.resize(h);
  k.run_end.resize(h);
  k.clan_start.assign(1, 0);
  if (h == 0) {
    if (model != nullptr && !model->is_exact()) k.relation.decided = true;
    return k;
  }

  // The top unit of each position's line, then its code, gathered in
  // shares: lookups in large tables at random.
  std::vector<std::int32_t> root(h), code(h);
  const std::size_t shares = h >= tuning::parallel_clan_positions ? WorkerPool::usual_shares() : 1;
  pool.run(shares, [&](std::size_t t) {
    for (std::size_t p = h * t / shares; p < h * (t + 1) / shares; ++p) {
      const std::int32_t unit = pedigree.h_list[p];
      root[p] = forest.root_unit(unit);
      code[p] = pedigree.haplotype_table[unit];
    }
  });

  // Clans by first position, through a table by top unit (1 + clan), which
  // takes memory only where a top unit stands.
  UnitTable clan_of_root;
  clan_of_root.resize(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)), 0);
  std::int32_t clans = 0;
  for (std::size_t p = 0; p < h; ++p) {
    std::int32_t& c = clan_of_root[root[p]];
    if (c == 0) c = ++clans;
    k.clan[p] = c - 1;
  }
  std::vector<std::int32_t>().swap(root);

  // Members clan by clan, each clan's ascending: a counting sort.
  k.clan_start.assign(static_cast<std::size_t>(clans) + 1, 0);
  for (std::size_t p = 0; p < h; ++p) ++k.clan_start[static_cast<std::size_t>(k.clan[p]) + 1];
  for (std::size_t c = 0; c < static_cast<std::size_t>(clans); ++c)
    k.clan_start[c + 1] += k.clan_start[c];
  {
    std::vector<std::int32_t> fill(k.clan_start.begin(), k.clan_start.end() - 1);
    for (std::size_t p = 0; p < h; ++p) {
      const std::int32_t at = fill[static_cast<std::size_t>(k.clan[p])]++;
      k.members[at] = static_cast<std::int32_t>(p);
      k.place[p] = at;
    }
  }

  // Groups clan by clan, numbered as first met, the clans in shares: each
  // share numbers the groups of its clans from 0, keeping a code's group in
  // the clan at hand by code (cleared after the clan); the numbers are then
  // moved past those of the shares before.
  const std::size_t clan_shares = std::min<std::size_t>(shares, static_cast<std::size_t>(clans));
  std::vector<std::vector<std::int32_t>> share_group_size(clan_shares);
  std::vector<std::vector<std::int32_t>> share_group_clan(clan_shares);
  const std::size_t code_slots = pedigree.haplotype_strings.size() + 1;
  auto clan_range = [&](std::size_t t) {
    return std::pair<std::int32_t, std::int32_t>(
        static_cast<std::int32_t>(static_cast<std::size_t>(clans) * t / clan_shares),
        static_cast<std::int32_t>(static_cast<std::size_t>(clans) * (t + 1) / clan_shares));
  };
  pool.run(clan_shares, [&](std::size_t t) {
    std::vector<std::int32_t>& sizes = share_group_size[t];
    std::vector<std::int32_t>& group_clan = share_group_clan[t];
    std::vector<std::int32_t> group_of_code(code_slots, -1);
    std::vector<std::int32_t> seen_codes;
    const auto [first_clan, last_clan] = clan_range(t);
    for (std::int32_t c = first_clan; c < last_clan; ++c) {
      const std::int32_t begin = k.clan_start[c];
      const std::int32_t end = k.clan_start[c + 1];
      for (std::int32_t i = begin; i < end; ++i) {
        const std::int32_t p = k.members[i];
        const std::size_t x = static_cast<std::size_t>(code[p]);
        if (group_of_code[x] < 0) {
          group_of_code[x] = static_cast<std::int32_t>(sizes.size());
          sizes.push_back(0);
          group_clan.push_back(c);
          seen_codes.push_back(code[p]);
        }
        const std::int32_t g = group_of_code[x];
        k.member_group[i] = g;
        k.place_in_group[p] = sizes[g]++;
      }
      for (std::int32_t i = end; i-- > begin;)
        k.run_end[i] =
            i + 1 < end && k.member_group[i + 1] == k.member_group[i] ? k.run_end[i + 1] : i + 1;
      for (const std::int32_t x : seen_codes) group_of_code[static_cast<std::size_t>(x)] = -1;
      seen_codes.clear();
    }
  });
  std::vector<std::int32_t> offset(clan_shares + 1, 0);
  for (std::size_t t = 0; t < clan_shares; ++t) {
    offset[t + 1] = offset[t] + static_cast<std::int32_t>(share_group_size[t].size());
    k.group_size.insert(k.group_size.end(), share_group_size[t].begin(), share_group_size[t].end());
    k.group_clan.insert(k.group_clan.end(), share_group_clan[t].begin(), share_group_clan[t].end());
  }
  pool.run(clan_shares, [&](std::size_t t) {
    const auto [first_clan, last_clan] = clan_range(t);
    for (std::int32_t i = k.clan_start[first_clan]; i < k.clan_start[last_clan]; ++i) {
      k.member_group[i] += offset[t];
      k.group[k.members[i]] = k.member_group[i];
    }
  });
  if (model != nullptr && !model->is_exact()) relate_groups(pedigree, k, *model);
  return k;
}

Comparison count_conflicts(const Pedigree& pedigree, const MaternalForest& forest,
                           const ClanCounts& counts, WorkerPool& pool, UnitTable conflict_count,
                           UnitTable informative_node) {
  Comparison c;
  c.conflict_count = std::move(conflict_count);
  c.informative_node = std::move(informative_node);
  const std::size_t length = std::max<std::size_t>(pedigree.ID_table.size(), 1);
  c.conflict_count.resize(length, 0);
  c.informative_node.resize(length, 0);
  const std::size_t h = pedigree.h_list.size();
  note_unresolved(c, counts);
  if (h < 2) return c;

  // Marked: a unit whose maternal subtree holds a sequenced record while the
  // rest of its maternal tree holds another, so that some pair meets above
  // it. Each relevant unit is written once, so shares need no lock.
  const std::vector<std::int32_t>& relevant = forest.relevant();
  const std::size_t r = relevant.size();
  const std::size_t shares = h >= tuning::parallel_clan_positions ? WorkerPool::usual_shares() : 1;
  pool.run(shares, [&](std::size_t t) {
    for (std::size_t i = r * t / shares; i < r * (t + 1) / shares; ++i) {
      const std::int32_t u = relevant[i];
      const std::int32_t below = forest.sequenced_below(u);
      if (below >= 1 && forest.sequenced_in_tree(u) - below >= 1) c.informative_node[u] = 1;
    }
  });

  // A unit sampled in several records may have them in different shares.
  std::vector<std::int64_t> partner_sums(shares, 0);
  pool.run(shares, [&](std::size_t t) {
    std::int64_t sum = 0;
    for (std::size_t p = h * t / shares; p < h * (t + 1) / shares; ++p) {
      const std::int64_t partners = counts.partners(static_cast<std::int64_t>(p));
      if (partners != 0)
        std::atomic_ref<std::int32_t>(c.conflict_count[pedigree.h_list[p]])
            .fetch_add(static_cast<std::int32_t>(partners), std::memory_order_relaxed);
      sum += partners;
    }
    partner_sums[t] = sum;
  });
  std::vector<std::int64_t> maxima(shares, 0);
  pool.run(shares, [&](std::size_t t) {
    std::int64_t most = 0;
    for (std::size_t p = h * t / shares; p < h * (t + 1) / shares; ++p)
      most = std::max<std::int64_t>(most, c.conflict_count[pedigree.h_list[p]]);
    maxima[t] = most;
  });
  std::int64_t partner_sum = 0;
  for (std::size_t t = 0; t < shares; ++t) {
    partner_sum += partner_sums[t];
    c.max_conflicts = std::max(c.max_conflicts, maxima[t]);
  }
  c.error_count = partner_sum / 2;
  for (std::size_t k = 0; k + 1 < counts.clan_start.size(); ++k) {
    const std::int64_t n = counts.clan_size(static_cast<std::int32_t>(k));
    c.common_ancestor_count += n * (n - 1) / 2;
  }
  return c;
}

void note_unresolved(Comparison& c, const ClanCounts& counts) {
  if (!counts.modelled()) return;
  const ClanRelation& r = counts.relation;
  c.modelled = true;
  c.unresolved_count = r.unresolved_pairs;
  c.unresolved_at.assign(counts.group.size(), 0);
  for (std::size_t p = 0; p < counts.group.size(); ++p)
    c.unresolved_at[p] = r.unresolved[static_cast<std::size_t>(counts.group[p])] > 0 ? 1 : 0;
}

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
  UnitTable leaf_of;  // 1 + leaf, by unit
  leaf_of.resize(static_cast<std::size_t>(std::max(pedigree.unit_count, 1)), 0);
  for (std::size_t p = 0; p < pedigree.h_list.size(); ++p) {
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

class CountedPruning {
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
    version_.assign(clans, 0);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  Pruning run(std::vector<std::int32_t> misplaced, bool ties) {
    Pruning result;
    result.misplaced = std::move(misplaced);
    result.misplaced.clear();
    Candidate top{};
    while (next_candidate(*this, top)) {
      const Sub& sub = subs_[static_cast<std::size_t>(top.at)];
      const std::int32_t unit =
          pedigree_.h_list[first_[static_cast<std::size_t>(order_[sub.head])]];
      note_removal(*this, top, unit, ties, result);
      note_first_removal(pedigree_, unit, result);
      remove_head(top.at);
      offer(top.clan);
    }
    return result;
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
  std::priority_queue<Candidate>& heap() { return heap_; }
  bool current(const Candidate& c) const {
    return c.version == version_[static_cast<std::size_t>(c.clan)];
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
    ++version_[clan];
    Candidate best{0, 0, c, -1, version_[clan]};
    for (std::int32_t b = clan_bucket_[clan]; b < clan_bucket_[clan + 1]; ++b) {
      const Bucket& bucket = buckets_[static_cast<std::size_t>(b)];
      if (bucket.subs.empty()) continue;
      const auto [open, first, sub] = *bucket.subs.begin();
      const std::int64_t count = std::int64_t{bucket.m} * (open_in_clan_[clan] - open);
      if (count <= 0) continue;
      const Candidate candidate{count, first, c, sub, version_[clan]};
      if (best.at < 0 || best < candidate) best = candidate;
    }
    if (best.at >= 0) heap_.push(best);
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
  std::vector<std::uint32_t> version_;
  std::priority_queue<Candidate> heap_;
};

// The pruning's candidates under a model. A unit's open count is m x (open
// records of the groups its group conflicts with), the same for all units
// of a group but m, so each group removes its units in a fixed order (most
// records first, then the earliest), and its head is its candidate. A
// removal lowers the sums of the groups that conflict with the removed
// unit's, all in its clan; the clan's best head is then looked for again.
class ModelPruning {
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
    version_.assign(clans, 0);
    for (std::size_t c = 0; c < clans; ++c) offer(static_cast<std::int32_t>(c));
  }

  Pruning run(std::vector<std::int32_t> misplaced, bool ties) {
    Pruning result;
    result.misplaced = std::move(misplaced);
    result.misplaced.clear();
    Candidate top{};
    while (next_candidate(*this, top)) {
      const std::size_t g = static_cast<std::size_t>(top.at);
      const std::int32_t leaf = order_[static_cast<std::size_t>(head_[g])];
      const std::int32_t unit = pedigree_.h_list[first_[static_cast<std::size_t>(leaf)]];
      note_removal(*this, top, unit, ties, result);
      ++head_[g];
      note_first_removal(pedigree_, unit, result);
      const std::int64_t m = records_[static_cast<std::size_t>(leaf)];
      for (std::int32_t o = clan_group_[static_cast<std::size_t>(top.clan)];
           o < clan_group_[static_cast<std::size_t>(top.clan) + 1]; ++o)
        if (k_.relation.conflict(top.at, o)) sum_[static_cast<std::size_t>(o)] -= m;
      offer(top.clan);
    }
    return result;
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
  std::priority_queue<Candidate>& heap() { return heap_; }
  bool current(const Candidate& c) const {
    return c.version == version_[static_cast<std::size_t>(c.clan)];
  }

 private:
  void offer(std::int32_t c) {
    const std::size_t clan = static_cast<std::size_t>(c);
    ++version_[clan];
    Candidate best{0, 0, c, -1, version_[clan]};
    for (std::int32_t g = clan_group_[clan]; g < clan_group_[clan + 1]; ++g) {
      const std::size_t x = static_cast<std::size_t>(g);
      if (head_[x] == start_[x + 1] || sum_[x] <= 0) continue;
      const std::int32_t leaf = order_[static_cast<std::size_t>(head_[x])];
      const Candidate candidate{records_[static_cast<std::size_t>(leaf)] * sum_[x],
                                first_[static_cast<std::size_t>(leaf)], c, g, version_[clan]};
      if (best.at < 0 || best < candidate) best = candidate;
    }
    if (best.at >= 0) heap_.push(best);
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
  std::vector<std::uint32_t> version_;
  std::priority_queue<Candidate> heap_;
};

}  // namespace

Pruning prune_counted(const Pedigree& pedigree, const ClanCounts& counts,
                      std::vector<std::int32_t> misplaced, const PruningOptions& options) {
  if (pedigree.h_list.empty()) {
    Pruning none;
    none.misplaced = std::move(misplaced);
    none.misplaced.clear();
    return none;
  }
  if (counts.modelled())
    return ModelPruning(pedigree, counts).run(std::move(misplaced), options.ties);
  return CountedPruning(pedigree, counts).run(std::move(misplaced), options.ties);
}

ConflictPairs::ConflictPairs(const Pedigree& pedigree, const MaternalForest& forest,
                             const ClanCounts& counts)
    : pedigree_(pedigree), forest_(forest), counts_(counts) {
  const std::size_t h = pedigree.h_list.size();
  first_.resize(h);
  depth_.resize(h);
  for (std::size_t i = 0; i < h; ++i) {
    const std::int32_t unit = pedigree.h_list[counts.members[i]];
    first_[i] = forest.preorder(unit);
    depth_[i] = forest.depth(unit);
  }
}

namespace {
// Lines of fewer units than this are scanned whole for a pair's ancestor.
constexpr std::size_t short_line = tuning::short_line;
}  // namespace

void ConflictPairs::after(std::int64_t j, std::vector<ConflictPair>& out, Line& line,
                          std::int64_t begin, std::int64_t end) const {
  out.clear();
  if (counts_.partners_after(j) == 0) return;
  const ClanCounts& k = counts_;
  const std::int32_t own = k.group[j];
  const std::int32_t from = static_cast<std::int32_t>(begin >= 0 ? begin : k.place[j] + 1);
  const std::int32_t to = static_cast<std::int32_t>(end >= 0 ? end : k.clan_start[k.clan[j] + 1]);
  // The line of j, from j up: each unit's subtree stretch holds those below.
  line.unit.clear();
  line.first.clear();
  line.end.clear();
  for (std::int32_t x = pedigree_.h_list[j]; x != 0; x = pedigree_.mother_table[x]) {
    line.unit.push_back(x);
    line.first.push_back(forest_.preorder(x));
    line.end.push_back(forest_.subtree_end(x));
  }
  const std::int32_t depth_j = depth_[static_cast<std::size_t>(k.place[j])];
  const std::size_t top = line.unit.size() - 1;
  // Runs of j's own group (and, under a model, of groups it does not
  // conflict with) are skipped whole.
  for (std::int32_t i = from; i < to;) {
    if (!k.conflict(own, k.member_group[i])) {
      i = k.run_end[i];
      continue;
    }
    const std::int32_t place = first_[static_cast<std::size_t>(i)];
    // The nearest unit of the line whose stretch holds the partner's unit:
    // stretches only widen up the line, and the top's holds the whole clan,
    // so it is the number of units whose stretch does not hold it. A short
    // line is counted without branches, a long one searched.
    std::size_t lo = 0;
    if (top < short_line) {
      for (std::size_t x = 0; x < top; ++x)
        lo += static_cast<std::size_t>(!(line.first[x] <= place && place < line.end[x]));
    } else {
      std::size_t hi = top;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (line.first[mid] <= place && place < line.end[mid])
          hi = mid;
        else
          lo = mid + 1;
      }
    }
    const std::int32_t up = static_cast<std::int32_t>(lo);
    out.push_back({i, k.members[i], up, depth_[static_cast<std::size_t>(i)] - depth_j + 2 * up});
    ++i;
  }
}

}  // namespace matriline
