// The search of each removed unit's maternal line for equal-haplotype ancestors.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_relation.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

// An ancestor with the removed unit's haplotype, `distance` generations up.
struct EqualAncestor {
  std::int32_t unit = 0;
  std::int64_t distance = 0;
};

// A removed unit with at least one equal-haplotype ancestor: the ancestors
// nearest first; its branch runs from it up to the furthest of them.
struct MisplacedUnit {
  std::int32_t unit = 0;
  std::vector<EqualAncestor> ancestors;
};

struct MisplacedCheck {
  std::vector<MisplacedUnit> found;  // in removal order
  std::int64_t pruned_count = 0;     // removed units without an equal-haplotype ancestor
  std::int64_t branch_count = 0;     // removed units with exactly one
};

// The equal-haplotype ancestors of one unit, nearest first (none for a unit
// without haplotype): those whose haplotype is not in conflict with the
// unit's under `relation` (under exact, the same haplotype).
std::vector<EqualAncestor> equal_ancestors(const Pedigree& pedigree, std::int32_t unit,
                                           const HaplotypeRelation& relation = {});

// Checks the removed units in removal order; with a pool, the lines of many
// removed units are walked in shares.
MisplacedCheck check_removed_units(const Pedigree& pedigree, const Pruning& pruning,
                                   const HaplotypeRelation& relation = {});
MisplacedCheck check_removed_units(const Pedigree& pedigree, const Pruning& pruning,
                                   const HaplotypeRelation& relation, WorkerPool& pool);

}  // namespace matriline
