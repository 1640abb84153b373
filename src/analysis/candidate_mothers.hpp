// Candidate mothers: for each row of the diagnosis whose explanation is, or
// ties with, a wrong recorded mother, the individuals who could be the true
// mother of the topmost individual below the break, best first. Maternal
// haplotypes narrow the candidates; they do not prove a mother.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/haplotype_relation.hpp"
#include "analysis/lineage_inference.hpp"
#include "model/pedigree.hpp"

namespace matriline {

class WorkerPool;

inline constexpr std::int32_t unknown_year = INT32_MIN;

// What the input tells of each unit besides its parents, by unit index;
// each vector is empty when the input tells nothing of it.
struct UnitFacts {
  std::vector<std::uint8_t> sex;         // 1 male, 2 female, 0 unknown
  std::vector<std::int32_t> birth_year;  // a year, or unknown_year
  std::vector<std::int32_t> herd;        // a herd's number from 0, or -1
  std::vector<std::int32_t> family;      // a family's number from 0, or -1
};

struct CandidateOptions {
  // A mother's age at the child's birth, in years, from MIN to MAX; none:
  // no age rule.
  std::optional<std::pair<std::int32_t, std::int32_t>> parent_age;
  std::size_t listed = 10;  // candidates named per row
  std::size_t reach = 256;  // individuals the search from the recorded mother visits
};

// The candidates of one row.
struct CandidateList {
  bool asked = false;               // the row is, or ties with, a wrong mother
  std::int32_t child = 0;           // the topmost individual below the break
  std::vector<std::int32_t> units;  // best first, at most `listed`
  std::int64_t count = 0;           // every candidate
};

// One list per event of the diagnosis, in its order. A link row asks for
// the mother of its lower end; a sample row asks when one of its
// alternatives is a link on the sampled individual's own line, for the
// mother of that link's lower end (the lowest such). A candidate:
// - carries the lower side's haplotype, observed or certainly inferred (it
//   does not conflict with it under the relation);
// - is not the recorded mother, the child, or on the child's maternal line
//   below her;
// - is not recorded as male;
// - where both birth years are known and an age rule is given, was born
//   MIN to MAX years before the child.
// Ranked by: the same herd or family as the recorded mother; born closest
// to her (where both birth years are known, these first), else the same
// generation as hers (a founder is 0, anyone else one more than the later
// of the parents), then one off, then the rest; the fewest links to her
// through parents and children (a search bounded by `reach`; beyond it, no
// link counts); the order the IDs were first met. Each row looks at the
// carriers of the haplotypes that do not conflict with its lower side
// through lists of them by haplotype (by unit, and with facts by birth
// year, generation, herd, family and place): its count from their lengths
// less the carriers in the child's subtree, its best from the reached
// carriers, those of the mother's herd or family, and the first few of the
// classes after them; plus the search. The child's maternal subtree comes
// from the forest of the diagnosis. With a pool, the passes over the whole
// pedigree and the rows run on it; the lists are the same.
std::vector<CandidateList> find_candidate_mothers(
    const Pedigree& pedigree, const MaternalForest& forest, const BreakDiagnosis& diagnosis,
    const Lineages& lineages, const HaplotypeRelation& relation, const UnitFacts& facts,
    const CandidateOptions& options, WorkerPool* pool = nullptr);

}  // namespace matriline
