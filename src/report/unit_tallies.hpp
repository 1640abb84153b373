// Counts of informative and conflicting units, and the three detail lists.
#pragma once

#include "intake/run_state.hpp"

namespace matriline {

// Counts informative_count and participating_count; with the detail switch on
// writes "informative_list.txt" and "conflicting_all.txt".
void tally_units(RunState& state);

// With the detail switch on, writes "explicit_matrix_of_conflicts.txt": each
// conflicting position's ID and its partners' IDs.
void write_conflict_partners(RunState& state);

}  // namespace matriline
