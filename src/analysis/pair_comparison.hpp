// The visit of every pair of sequenced records along their maternal lines,
// for the pair records: it hands each pair's first common ancestor, path
// length and outcome to a consumer, in pair order, and decides nothing else
// (the verdicts come from the clan counts).
#pragma once

#include "analysis/clan_counts.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/diagnostics.hpp"
#include "model/pair_stream.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

struct ComparisonOptions {
  // Worker threads that format pairs; 0 picks by the machine and the work.
  unsigned threads = 0;
};

// Visits every pair of h_list positions over the forest (built with pair
// queries) and hands the pairs to `consumer` in blocks, in pair order. Under
// a model the outcomes come from the clans' relations in `counts`; under
// exact, equal codes match. Stops early when the consumer says so.
void compare_all_pairs(const Pedigree& pedigree, const MaternalForest& forest,
                       const ClanCounts& counts, WorkerPool& pool, PairConsumer& consumer,
                       Diagnostics& diagnostics, const ComparisonOptions& options = {});

}  // namespace matriline
