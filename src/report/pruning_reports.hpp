// "Table1.txt", the units removed by pruning, and "misplaced_branches.txt",
// the equal-haplotype ancestors of removed units and their branches.
#pragma once

#include "analysis/conflict_pruning.hpp"
#include "analysis/misplaced_check.hpp"
#include "model/pedigree.hpp"
#include "report/output_file.hpp"

namespace matriline {

class WorkerPool;

// One line per removed unit, in removal order: its ID, haplotype and open
// conflicts at its removal.
// With a pool, the lines of many are made in shares; the bytes are the same.
void write_table1(const Pedigree& pedigree, const Pruning& pruning, OutputFile& out,
                  WorkerPool* pool = nullptr);

// For each removed unit with an equal-haplotype ancestor: a line per such
// ancestor, then the IDs of its branch from the unit up to the furthest one.
void write_misplaced_branches(const Pedigree& pedigree, const MisplacedCheck& check,
                              OutputFile& out, WorkerPool* pool = nullptr);

}  // namespace matriline
