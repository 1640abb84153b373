// Equal-haplotype ancestors of removed units.
#include "analysis/misplaced_check.hpp"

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
  MisplacedCheck check;
  check.pruned_count = pruning.removed_count;
  for (std::int64_t i = 0; i < pruning.removed_count; ++i) {
    const std::int32_t unit = pruning.misplaced[i];
    std::vector<EqualAncestor> ancestors = equal_ancestors(pedigree, unit, relation);
    if (ancestors.empty()) continue;
    --check.pruned_count;
    if (ancestors.size() == 1) ++check.branch_count;
    check.found.push_back({unit, std::move(ancestors)});
  }
  return check;
}

}  // namespace matriline
