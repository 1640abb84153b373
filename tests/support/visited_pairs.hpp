// The verdicts by visiting every pair of sequenced records, and pruning by
// the partner lists that this leaves: the plain reference that the counts
// per clan and haplotype group are tested against on random pedigrees.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/haplotype_relation.hpp"
#include "model/pedigree.hpp"

namespace matriline::test_support {

// Conflict partners of each h_list position, ascending.
using PartnerLists = PositionList<std::vector<std::int32_t>>;

struct VisitedPairs {
  Comparison comparison;
  PartnerLists conflict_partners;
};

// Every pair (j, k), j < k, walked up both maternal lines: a pair has a first
// common maternal ancestor when the lines meet; its units strictly below that
// ancestor are informative; it conflicts when `relation` says so. The lines
// must be free of cycles.
VisitedPairs visit_pairs(const Pedigree& pedigree, const HaplotypeRelation& relation = {});

// Removes, one at a time, the unit with the most open conflicts (the earliest
// in h_list among equals) until none is open: a removal closes every
// conflicting pair of the positions it holds. `conflict_count` is by unit.
Pruning prune_by_partners(const Pedigree& pedigree, const UnitTable& conflict_count,
                          const PartnerLists& partners, const PruningOptions& options = {});

}  // namespace matriline::test_support
