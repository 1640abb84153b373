// The maternal lineage of every individual, sequenced or not: the top of
// its maternal line, the line haplotypes that the diagnosis' fewest events
// give it, how certain they are, and a number shared by one maternal line
// segment with one inferred haplotype, for kinship and mixed-model tools.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"
#include "platform/pages.hpp"
#include "platform/worker_pool.hpp"

namespace matriline {

enum class Certainty : std::uint8_t {
  observed,   // sequenced: its own record
  certain,    // every least-cost explanation gives it one line haplotype
  ambiguous,  // least-cost explanations differ at it
  none,       // no sequenced relative bears on it
};

// The tables by unit are zeroed pages, filled by the threads that work them
// out: a table of the size of the pedigree filled on one thread first
// would take longer than working it out.
struct Lineages {
  // Per unit (0 is nobody): the top of its maternal line, or 0 when its
  // line runs into a cycle of mother links.
  ZeroedArray<std::int32_t> clan;
  // Per unit: its set in `states`, or -1 when no sequenced relative bears
  // on it. Sets of the same haplotypes have one number.
  ZeroedArray<std::int32_t> set_of;
  // Per unit: its lineage, numbered from 1 in the order of the units that
  // first show it; 0 for a unit whose line runs into a cycle (and -1 for
  // nobody).
  ZeroedArray<std::int32_t> lineage;
  LineStates states;

  Certainty certainty(const Pedigree& pedigree, std::int32_t unit) const;
};

// Every unit's lineage, from the line haplotypes of the relevant units
// (diagnose_breaks). An unsequenced individual off every sequenced line
// carries her mother's line: a change below the sequenced lines would only
// add an event. A lineage starts at a clan's top and at each link whose two
// ends' sets of line haplotypes differ; a clan without a sequenced member
// is one lineage. Linear in the units, without recursion; a line that runs
// into a cycle of mother links has no clan and no lineage. With a pool, a
// large table is shared out among its threads; the result is the same.
Lineages infer_lineages(const Pedigree& pedigree, const MaternalForest& forest, LineStates states,
                        WorkerPool* pool = nullptr);

// Whether two sets of `states` hold the same haplotypes (-1: none).
bool same_states(const LineStates& states, std::int32_t a, std::int32_t b);

}  // namespace matriline
