// The verdict table: one TSV row per sequenced individual, with its clan,
// its conflicts, what pruning did with it, what the diagnosis says and its
// samples; an individual set aside because its own samples disagree has
// its row too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/break_diagnosis.hpp"
#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/sample_reconciliation.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"
#include "report/table_names.hpp"

namespace matriline {

// The verdicts, from the strongest reading down: the first that holds.
// An explanation of equal cost trades its sample event for a link event on
// its maternal line, or the other way round.
inline constexpr std::string_view verdict_sample_or_mother = "sample error or wrong mother";
inline constexpr std::string_view verdict_sample = "sample error likely";
inline constexpr std::string_view verdict_removed_below_break = "removed: misplaced likely";
inline constexpr std::string_view verdict_below_break = "below a broken link";
inline constexpr std::string_view verdict_removed_consistent = "removed: consistent";
inline constexpr std::string_view verdict_consistent = "consistent";
// Under a model other than exact: kept, without conflicts, but in a pair
// whose haplotypes are neither a match nor a conflict.
inline constexpr std::string_view verdict_unresolved = "unresolved only";
// Set aside before any comparison: its own samples conflict.
inline constexpr std::string_view verdict_samples_disagree = "samples disagree";
// Every verdict, strongest first, as the counts list them.
inline constexpr std::string_view every_verdict[] = {
    verdict_samples_disagree,    verdict_sample_or_mother, verdict_sample,
    verdict_removed_below_break, verdict_below_break,      verdict_removed_consistent,
    verdict_consistent,          verdict_unresolved};

struct VerdictInputs {
  const Pedigree& pedigree;
  const Comparison& comparison;  // its conflict counts, before pruning
  const Pruning& pruning;        // with tied_with
  const BreakDiagnosis& diagnosis;
  const TableNames& names;                           // of the sequenced units and those set aside
  const std::vector<SetAside>* set_aside = nullptr;  // none: nobody set aside
};

// The verdict of a sequenced unit.
// `unresolved`: one of its records is in an unresolved pair, and it has no
// conflict.
std::string_view verdict_of(const UnitFinding& finding, bool removed, bool unresolved = false);

// The sequenced units of each verdict, as the verdict table gives them,
// every verdict listed (with 0 when none has it), strongest first.
struct VerdictCount {
  std::string_view verdict;
  std::int64_t units = 0;
};
// `set_aside`: the individuals whose own samples disagree, if any.
std::vector<VerdictCount> count_verdicts(const Pedigree& pedigree, const Comparison& comparison,
                                         const Pruning& pruning, const BreakDiagnosis& diagnosis,
                                         const std::vector<SetAside>* set_aside = nullptr);

// The header and one row per sequenced unit, in h_list order of its first
// record, with LF line ends; a unit set aside stands where it would have
// taken its position. The last column lists the unit's samples as the
// pedigree keeps them (see SampleList), HAPLOTYPE@LINE in line order,
// comma-separated; it is empty for the native form's own records.
// The rows are formatted on the pool's threads; without a pool, on the
// calling thread.
void write_verdicts_table(const VerdictInputs& inputs, WorkerPool& pool, OutputFile& out);
void write_verdicts_table(const VerdictInputs& inputs, OutputFile& out);

}  // namespace matriline
