// Whom to sequence next: a greedy choice of unsequenced individuals, each
// the one whose haplotype would newly test the most mother links, ties
// going to the one that splits the longest open bracket most evenly.
//
// A mother link (a daughter and her recorded mother) is tested when it lies
// on the maternal path between two sequenced members of one clan: some
// sequenced individual lies at or below the daughter, and another one in
// the clan does not. Sequencing x then newly tests the links of its line up
// to the first individual already on a sequenced line (when its clan has a
// sequenced member), and, where its line meets the clan's trunk (the line
// above every sequenced member), the trunk's links below that meeting. An
// open bracket is a link row of the diagnosis with two or more links; x
// narrows it when its line meets the bracket strictly between its ends.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

struct PlanPick {
  std::int32_t unit = 0;
  std::int64_t links_tested = 0;  // at the moment of the pick
  std::int32_t brackets_narrowed = 0;
  std::int32_t meets = 0;          // where its line meets the sequenced lines
  std::int64_t line_links = 0;     // links of its own line up to `meets`
  std::int32_t trunk_bottom = 0;   // the trunk's lowest unit, when it tests trunk links
  std::int64_t trunk_links = 0;    // trunk links below `meets`
  std::int32_t bracket_above = 0;  // the bracket it narrows, when it does
  std::int32_t bracket_below = 0;
  std::int64_t bracket_links = 0;  // links of that bracket before the pick
};

// Candidates taken per pass over the units, as the run takes them.
inline constexpr std::size_t plan_batch = 4096;

// Up to `size` picks, in order; fewer only when no further pick tests a
// link or narrows a bracket. A pick counts as sequenced for the picks after
// it; a bracket it narrows counts as both of its parts, since the outcome
// is not known. Gains only fall as picks are made (no pick starts a clan:
// a clan's first record tests nothing alone), so stale gains are
// recomputed only when they come to the top; the candidates are taken in
// batches of the best initial gains, each batch one pass over the units.
// Depends only on the pedigree, the forest and the diagnosis: `batch`, the
// candidates taken per pass, and the pool, on which the passes over every
// unit run in shares, change the work, never the plan.
std::vector<PlanPick> plan_sequencing(const Pedigree& pedigree, const MaternalForest& forest,
                                      const BreakDiagnosis& diagnosis, std::int32_t size,
                                      std::size_t batch = plan_batch, WorkerPool* pool = nullptr);

}  // namespace matriline
