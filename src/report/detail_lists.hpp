// The detail lists: informative units, units in conflict, and the conflict
// matrix by partner.
#pragma once

#include "analysis/clan_counts.hpp"
#include "analysis/conflict_counts.hpp"
#include "model/pedigree.hpp"
#include "report/output_file.hpp"

namespace matriline {

class WorkerPool;

// Writes "informative_list.txt" (the ID of each informative unit) and
// "conflicting_all.txt" (each conflicting unit's ID and conflict count), in
// unit order.
void write_unit_lists(const Pedigree& pedigree, const Comparison& comparison, WorkerPool& pool,
                      OutputFile& informative_list, OutputFile& conflicting_all);

// Writes "explicit_matrix_of_conflicts.txt": each conflicting position's ID
// and its partners' IDs, listed from the clan counts.
void write_conflict_partners(const Pedigree& pedigree, const ClanCounts& counts,
                             const Comparison& comparison, WorkerPool& pool, OutputFile& out);

}  // namespace matriline
