// The pairwise comparison of all sequenced records along their maternal lines.
#pragma once

#include "intake/run_state.hpp"

namespace matriline {

// Writes the header of "main_output.txt" and one pair record per pair of
// h_list positions (ERROR records to "error_records.txt" too when the detail
// switch is on); fills conflict_count, conflict_partners, informative_node,
// error_count, common_ancestor_count and max_conflicts. A cycle of mother
// links on a sequenced individual's maternal line halts the run before any
// byte is written.
void compare_all_pairs(RunState& state);

// Worker threads the comparison may use; 0 picks by the machine and the work.
void set_comparison_threads(unsigned threads);

}  // namespace matriline
