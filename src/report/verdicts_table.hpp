// The verdict table: one TSV row per sequenced individual, with its clan,
// its conflicts, what pruning did with it and what the diagnosis says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/break_diagnosis.hpp"
#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"

namespace matriline {

// The verdicts, from the strongest reading down: the first that holds.
inline constexpr std::string_view verdict_sample = "sample error likely";
inline constexpr std::string_view verdict_removed_below_break = "removed: misplaced likely";
inline constexpr std::string_view verdict_below_break = "below a broken link";
inline constexpr std::string_view verdict_removed_consistent = "removed: consistent";
inline constexpr std::string_view verdict_consistent = "consistent";
// Under a model other than exact: kept, without conflicts, but in a pair
// whose haplotypes are neither a match nor a conflict.
inline constexpr std::string_view verdict_unresolved = "unresolved only";

struct VerdictInputs {
  const Pedigree& pedigree;
  const Comparison& comparison;  // its conflict counts, before pruning
  const Pruning& pruning;        // with tied_with
  const BreakDiagnosis& diagnosis;
  const std::unordered_map<std::int32_t, std::string>& names;  // by unit; missing: empty
};

// The verdict of a sequenced unit.
// `unresolved`: one of its records is in an unresolved pair, and it has no
// conflict.
std::string_view verdict_of(const UnitFinding& finding, bool removed, bool unresolved = false);

// The header and one row per sequenced unit, in h_list order of its first
// record, with LF line ends.
// The rows are formatted on the pool's threads; without a pool, on the
// calling thread.
void write_verdicts_table(const VerdictInputs& inputs, WorkerPool& pool, OutputFile& out);
void write_verdicts_table(const VerdictInputs& inputs, OutputFile& out);

}  // namespace matriline
