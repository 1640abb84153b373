// Verdicts without visiting pairs. Two sequenced records have a first
// common maternal ancestor exactly when their maternal lines end at the same
// top unit (they are in one maternal clan), so every conflict count, every
// counter of the comparison and every pruning choice follows from how many
// records of each haplotype each clan holds. The conflicting pairs, when
// they are listed, are found directly in pair order.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_models.hpp"
#include "analysis/maternal_forest.hpp"
#include "analysis/pair_comparison.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

// The h_list positions grouped by clan, and within a clan by haplotype
// code: a group is the positions of one clan with one code. A comparison
// model that tells match, unresolved or conflict per pair of distinct codes
// would read the same groups; the exact model conflicts every two groups of
// a clan. Seven int32 per position, nothing per pair.
struct ClanCounts {
  // Per position.
  std::vector<std::int32_t> clan;            // clans numbered by their first position
  std::vector<std::int32_t> group;           // groups numbered by their first position
  std::vector<std::int32_t> place;           // its entry in `members`
  std::vector<std::int32_t> place_in_group;  // positions of its group before it
  // The positions of each clan, ascending: clan c holds the entries
  // clan_start[c] to clan_start[c + 1] - 1 of `members`.
  std::vector<std::int32_t> clan_start;
  std::vector<std::int32_t> members;
  std::vector<std::int32_t> member_group;  // per entry of `members`: the position's group
  // Per entry of `members`: one past the last entry of the run of entries
  // of the same group that it lies in, within its clan.
  std::vector<std::int32_t> run_end;
  // Per group.
  std::vector<std::int32_t> group_clan;
  std::vector<std::int32_t> group_size;
  // Under a model other than exact, the outcomes between the groups of each
  // clan; empty under exact, where every two groups of a clan conflict.
  ClanRelation relation;

  std::int32_t clan_size(std::int32_t c) const { return clan_start[c + 1] - clan_start[c]; }
  bool modelled() const { return !relation.empty(); }
  // Whether two groups of one clan conflict.
  bool conflict(std::int32_t a, std::int32_t b) const {
    return relation.empty() ? a != b : relation.conflict(a, b);
  }
  // The conflict partners of a position: the other groups of its clan, or
  // those it conflicts with under the model.
  std::int64_t partners(std::int64_t position) const {
    if (modelled()) return relation.conflicting[static_cast<std::size_t>(group[position])];
    return clan_size(clan[position]) - group_size[group[position]];
  }
  // Its partners at later positions.
  std::int64_t partners_after(std::int64_t position) const;
  // Its partners among the entries `begin` to `end` - 1 of its clan's
  // stretch of `members` (-1: from the clan's first, to its last), in
  // ascending order, into `out` (emptied first).
  void list_partners(std::int64_t position, std::vector<std::int32_t>& out, std::int64_t begin = -1,
                     std::int64_t end = -1) const;
};

// Groups the h_list positions over the forest (which needs no pair
// queries). Linear in the positions; under a `model` other than exact, the
// clans' relations are decided too, once per pair of groups of a clan.
ClanCounts count_clans(const Pedigree& pedigree, const MaternalForest& forest, WorkerPool& pool,
                       const HaplotypeModel* model = nullptr);

// What compare_all_pairs leaves, from the counts: conflict counts,
// informative marks and the three counters; no partner lists.
// `conflict_count` and `informative_node` as compare_all_pairs takes them.
Comparison count_conflicts(const Pedigree& pedigree, const MaternalForest& forest,
                           const ClanCounts& counts, WorkerPool& pool,
                           UnitTable conflict_count = {}, UnitTable informative_node = {});

// prune_conflicts' removals, from the counts: a unit's open count is its
// number of records times the open records of the other groups of its
// clan (under a model, of the groups its own conflicts with), so a removal
// changes only its own clan's candidates. O(h log h) plus, per removal, a
// few updates for the multiplicities in its group (under a model, one per
// group of its clan).
// With options.ties, each removal's tied_with as prune_conflicts gives it.
Pruning prune_counted(const Pedigree& pedigree, const ClanCounts& counts,
                      std::vector<std::int32_t> misplaced = {}, const PruningOptions& options = {});

// A conflicting pair as the pair records list it.
struct ConflictPair {
  std::int32_t entry;   // the later position's entry in ClanCounts::members
  std::int32_t k;       // the later position
  std::int32_t up;      // generations from the earlier one up to their first common ancestor
  std::int32_t weight;  // path length through it
};

// The conflicting pairs of each position with later ones, with their first
// common ancestors: each ancestor is the nearest one on the earlier
// position's line whose maternal subtree holds the later position's unit.
class ConflictPairs {
 public:
  ConflictPairs(const Pedigree& pedigree, const MaternalForest& forest, const ClanCounts& counts);
  // The maternal line of a position, from its unit up: the ancestor of a
  // pair is unit[up].
  struct Line {
    std::vector<std::int32_t> unit, first, end;
  };
  // The pairs (j, k), k > j, ascending in k, into `out` (emptied first),
  // and j's line into `line`; only the partners among the entries `begin`
  // to `end` - 1 of the clan's members when those are given (-1: all after
  // j). Any thread may call it.
  void after(std::int64_t j, std::vector<ConflictPair>& out, Line& line, std::int64_t begin = -1,
             std::int64_t end = -1) const;
  const ClanCounts& counts() const { return counts_; }

 private:
  const Pedigree& pedigree_;
  const MaternalForest& forest_;
  const ClanCounts& counts_;
  // Per entry of `members`, so that a clan's partners are read in one
  // stretch: the preorder place and the depth of the position's unit.
  std::vector<std::int32_t> first_;
  std::vector<std::int32_t> depth_;
};

}  // namespace matriline
