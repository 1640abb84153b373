// Greedy removal of the units with the most open conflicts.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/clan_counts.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

struct Pruning {
  std::vector<std::int32_t> misplaced;        // removed units, in removal order
  std::vector<std::int64_t> open_at_removal;  // each one's open conflicts when it was removed
  std::int64_t removed_count = 0;
  bool first_removed_set = false;
  std::int32_t first_removed_id = 0;    // the ID of the first removed unit, once set
  std::int32_t first_removed_unit = 0;  // and its unit
  // With PruningOptions::ties, per removal: the units not yet removed that
  // had the same open count when it was chosen, in h_list order, at most
  // ties_kept of them, and whether there were more.
  std::vector<std::vector<std::int32_t>> tied_with;
  std::vector<bool> more_tied;
};

inline constexpr std::size_t ties_kept = 20;

struct PruningOptions {
  bool ties = false;  // keep tied_with
};

// Removes, one at a time, the unit with the most open conflicts (the earliest
// first position in h_list among equals) until none is open, from the
// counts. `misplaced` is the reserved start list, or an empty one. With
// options.ties, each removal's tied_with. O(h log h) plus, per removal, a
// few updates for the multiplicities in its group; under a model, one for
// each subgroup of the removed unit's class and of the classes near it, or
// where the clan's classes keep no near lists (haplogroup, lists compared
// pair by pair), one for each group of its clan.
// With a pool, the start and, without ties, the removals of a large input
// run in shares; the result is the same.
Pruning prune_conflicts(const Pedigree& pedigree, const ClanCounts& counts,
                        std::vector<std::int32_t> misplaced = {},
                        const PruningOptions& options = {});
Pruning prune_conflicts(const Pedigree& pedigree, const ClanCounts& counts, WorkerPool& pool,
                        std::vector<std::int32_t> misplaced = {},
                        const PruningOptions& options = {});

}  // namespace matriline
