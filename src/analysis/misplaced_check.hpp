// The search of each removed unit's maternal line for equal-haplotype ancestors.
#pragma once

#include "intake/run_state.hpp"

namespace matriline {

// Writes the unit's block to "misplaced_branches.txt" when it has an
// equal-haplotype ancestor; counts branch_count when it has exactly one.
// Returns 1 when it has at least one, else 0.
int check_misplaced(RunState& state, std::int32_t unit);

// Checks the removed units in removal order; sets pruned_count.
void check_removed_units(RunState& state);

}  // namespace matriline
