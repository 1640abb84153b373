// The diagnosis by parsimony: on each maternal clan, the fewest events (a
// haplotype change along a mother-to-daughter link, or a sample that does
// not carry its individual's line haplotype) that explain every sequenced
// record.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/haplotype_relation.hpp"
#include "analysis/maternal_forest.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

enum class BreakKind { link, sample };

// An event of another explanation: a link by its lower end, or a sample by
// its individual.
struct BreakAlternative {
  BreakKind kind = BreakKind::link;
  std::int32_t unit = 0;
  bool operator==(const BreakAlternative&) const = default;
};

// One event of the explanation chosen for a clan.
struct BreakEvent {
  BreakKind kind = BreakKind::link;
  std::int32_t clan = 0;  // the unit at the top of the clan's maternal line
  // A link row's bracket: the change lies on one of the links from `above`
  // down to `below`; the links through unsequenced mothers without another
  // sequenced line cannot be told apart. 0 for a sample row.
  std::int32_t above = 0;
  std::int32_t below = 0;            // the lower end, or the sampled individual
  std::int64_t transmissions = 0;    // links in the bracket; 0 for a sample row
  std::int32_t upper_code = 0;       // the line haplotype above the change
  std::int32_t lower_code = 0;       // below it, or the sample's haplotype
  std::int64_t sequenced_below = 0;  // sequenced individuals in below's maternal subtree
  std::int64_t sequenced_above = 0;  // the clan's other sequenced individuals
  // Events that an explanation of equal cost uses instead, by unit, a link
  // before a sample of the same individual.
  std::vector<BreakAlternative> alternatives;
  bool more_alternatives = false;  // more than alternatives_kept of them
};

// What the diagnosis says of one sequenced unit.
struct UnitFinding {
  std::int32_t unit = 0;
  std::int32_t clan = 0;             // the top of its maternal line
  std::int32_t link = -1;            // index of the nearest link event at or above it, or -1
  std::int32_t sample = -1;          // index of its own sample event, or -1
  std::int64_t equal_ancestors = 0;  // maternal ancestors whose haplotype does not differ from its
  // An explanation of equal cost has a link event on its maternal line
  // instead of its sample event, or its sample event instead of the link.
  bool line_tie = false;
};

struct BreakDiagnosis {
  // In order of the clan's top unit, then of the lower end's unit, a link
  // before a sample of the same individual.
  std::vector<BreakEvent> events;
  std::vector<UnitFinding> findings;  // one per sequenced unit, by unit
  // The finding of a sequenced unit, or none.
  const UnitFinding* finding(std::int32_t unit) const;
};

// At most this many alternatives are listed for one event.
inline constexpr std::size_t alternatives_kept = 20;

// The fewest events on every clan of the forest, with `relation` deciding
// which codes differ: a link changes, and a sample misses its line, only
// where the two sides conflict (under exact, every two different codes). Linear in the
// relevant units plus, per clan, its sequenced units times the haplotypes
// that compete at each of them; a relation costs the square of the clan's
// haplotype count per sequenced unit instead. The alternatives come from
// every explanation of least cost, within a search bounded per node of a
// clan (tuning.hpp), so that a clan with very many ties stays linear too.
// No recursion: lines of any depth.
BreakDiagnosis diagnose_breaks(const Pedigree& pedigree, const MaternalForest& forest,
                               const HaplotypeRelation& relation = {});

// The line haplotypes that the explanations of least cost give each
// relevant unit: a second, downward pass over the same per-clan tables. A
// node of a clan's tree (a sequenced unit, or a mother where two sequenced
// lines join) takes every haplotype that some least-cost explanation gives
// it; an unsequenced mother on one sequenced line lies on the bracket from
// the node above to the node below, where the change can be on any link, so
// she takes those of both ends; one above a clan's topmost node, those of
// that node.
struct LineStates {
  // Per place in forest.relevant(): its set of line haplotypes.
  std::vector<std::int32_t> set_of;
  // Set i is codes[set_begin[i]] to codes[set_begin[i + 1] - 1], in code
  // order, never empty.
  std::vector<std::int64_t> set_begin{0};
  std::vector<std::int32_t> codes;
  std::size_t set_size(std::int32_t set) const {
    return static_cast<std::size_t>(set_begin[static_cast<std::size_t>(set) + 1] -
                                    set_begin[static_cast<std::size_t>(set)]);
  }
  const std::int32_t* set_codes(std::int32_t set) const {
    return codes.data() + set_begin[static_cast<std::size_t>(set)];
  }
};

// The diagnosis as above, with the line haplotypes of every relevant unit
// into `states` when it is given; the diagnosis is the same either way.
// With a pool, the clans are diagnosed in shares on it; the result is the
// same.
BreakDiagnosis diagnose_breaks(const Pedigree& pedigree, const MaternalForest& forest,
                               const HaplotypeRelation& relation, LineStates* states,
                               WorkerPool* pool = nullptr);

}  // namespace matriline
