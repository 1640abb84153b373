// Equal-haplotype ancestors of removed units.
#include "analysis/misplaced_check.hpp"

#include "platform/tuning.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

std::vector<EqualAncestor> equal_ancestors(const Pedigree& pedigree, std::int32_t unit,
                                           const HaplotypeRelation& relation) {
  std::vector<EqualAncestor> found;
  const std::int32_t code = pedigree.haplotype_table[unit];
  if (code == no_haplotype) return found;
  // Mother links on a removed unit's line are free of cycles: the forest
  // refuses a run in which a sequenced line meets one.
  std::int64_t distance = 0;
  for (std::int32_t a = pedigree.mother_table[unit]; a != 0; a = pedigree.mother_table[a]) {
    ++distance;
    const std::int32_t other = pedigree.haplotype_table[a];
    if (other != no_haplotype && !relation.conflict(code, other)) found.push_back({a, distance});
  }
  return found;
}

MisplacedCheck check_removed_units(const Pedigree& pedigree, const Pruning& pruning,
                                   const HaplotypeRelation& relation) {
  WorkerPool alone(0);
  return check_removed_units(pedigree, pruning, relation, alone);
}

MisplacedCheck check_removed_units(const Pedigree& pedigree, const Pruning& pruning,
                                   const HaplotypeRelation& relation, WorkerPool& pool) {
  // Each removed unit's line is walked on its own, at random in the unit
  // tables: in shares when there are many, then taken in removal order.
  const auto removed = static_cast<std::size_t>(pruning.removed_count);
  std::vector<std::vector<EqualAncestor>> found(removed);
  const std::size_t shares =
      removed >= tuning::parallel_misplaced_units ? WorkerPool::usual_shares() : 1;
  pool.run_range(removed, shares, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t i = begin; i < end; ++i)
      found[i] = equal_ancestors(pedigree, pruning.misplaced[i], relation);
  });
  MisplacedCheck check;
  check.pruned_count = pruning.removed_count;
  for (std::size_t i = 0; i < removed; ++i) {
    std::vector<EqualAncestor>& ancestors = found[i];
    if (ancestors.empty()) continue;
    --check.pruned_count;
    if (ancestors.size() == 1) ++check.branch_count;
    check.found.push_back({pruning.misplaced[i], std::move(ancestors)});
  }
  return check;
}

}  // namespace matriline
