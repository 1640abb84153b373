// Counts of informative units and of units that take part in a conflict.
#pragma once

#include <cstdint>

#include "analysis/conflict_counts.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

struct UnitTallies {
  std::int64_t informative_count = 0;    // units marked informative
  std::int64_t participating_count = 0;  // units with at least one conflict
};

// Counts over the units in use, on the pool for a large table.
UnitTallies tally_units(const Pedigree& pedigree, const Comparison& comparison, WorkerPool& pool);

}  // namespace matriline
