// The comparison's results from the clan counts: each unit's conflict
// count, the informative marks and the counters of the summary, without
// visiting a pair.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/clan_counts.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

// What the comparison leaves.
struct Comparison {
  UnitTable conflict_count;      // per unit: ERROR pairs its records belong to
  UnitTable informative_node;    // per unit: 1 when it lies below a common ancestor of a pair
  std::int64_t error_count = 0;  // pairs with a common ancestor and different haplotypes
  std::int64_t common_ancestor_count = 0;  // pairs with a common maternal ancestor
  std::int64_t max_conflicts = 0;          // the highest conflict count of a unit
  // Under a model other than exact: the pairs with a common ancestor whose
  // haplotypes are neither a match nor a conflict, and per h_list position
  // 1 when it belongs to one (empty under exact).
  bool modelled = false;
  std::int64_t unresolved_count = 0;
  std::vector<std::uint8_t> unresolved_at;
};

// Every unit's conflict count, the informative marks and the counters.
// `conflict_count` and `informative_node`, the reserved start tables or
// empty ones (all 0), are grown to the pedigree's unit tables and filled.
Comparison count_conflicts(const Pedigree& pedigree, const MaternalForest& forest,
                           const ClanCounts& counts, WorkerPool& pool,
                           UnitTable conflict_count = {}, UnitTable informative_node = {});

}  // namespace matriline
