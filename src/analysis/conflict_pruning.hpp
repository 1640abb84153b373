// Greedy removal of the units with the most open conflicts.
#pragma once

#include "intake/run_state.hpp"

namespace matriline {

// Removes, one at a time, the unit with the most open conflicts (the earliest
// in h_list among equals) until none is open; writes "Table1.txt" and fills
// misplaced, removed_count and first_removed_id. Consumes conflict_count.
void prune_conflicts(RunState& state);

}  // namespace matriline
