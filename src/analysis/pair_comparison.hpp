// The comparison of all pairs of sequenced records along their maternal lines.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/maternal_forest.hpp"
#include "model/diagnostics.hpp"
#include "model/pair_stream.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

// What the comparison leaves.
struct Comparison {
  UnitTable conflict_count;    // per unit: ERROR pairs its records belong to
  UnitTable informative_node;  // per unit: 1 when it lies below a common ancestor of a pair
  // Conflict partners of each h_list position, ascending: the set flags of
  // that position's row of the conflict matrix.
  PositionList<std::vector<std::int32_t>> conflict_partners;
  std::int64_t error_count = 0;            // pairs with a common ancestor and different haplotypes
  std::int64_t common_ancestor_count = 0;  // pairs with a common maternal ancestor
  std::int64_t max_conflicts = 0;          // the highest conflict count of a unit
  // Under a model other than exact: the pairs with a common ancestor whose
  // haplotypes are neither a match nor a conflict, and per h_list position
  // 1 when it belongs to one (empty under exact).
  bool modelled = false;
  std::int64_t unresolved_count = 0;
  std::vector<std::uint8_t> unresolved_at;
};

struct ClanCounts;

struct ComparisonOptions {
  // Worker threads that format pairs; 0 picks by the machine and the work.
  unsigned threads = 0;
  // The groups and the relation between them, under a model other than
  // exact; none: equal codes match, others conflict.
  const ClanCounts* model_counts = nullptr;
};

// The unresolved pairs of a comparison under a model, from the counts.
void note_unresolved(Comparison& comparison, const ClanCounts& counts);

// Compares every pair of h_list positions over the forest and hands the
// pairs to `consumer` in blocks, in pair order. `conflict_count` and
// `informative_node`, the reserved start tables or empty ones (all 0), are
// grown to the pedigree's unit tables and filled. Also finishes the forest's cycle
// check, whose remaining walks go on beside the pairs.
Comparison compare_all_pairs(const Pedigree& pedigree, MaternalForest& forest, WorkerPool& pool,
                             PairConsumer& consumer, Diagnostics& diagnostics,
                             UnitTable conflict_count = {}, UnitTable informative_node = {},
                             const ComparisonOptions& options = {});

}  // namespace matriline
