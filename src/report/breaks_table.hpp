// The diagnosis as a TSV table, one row per event, for R, pandas or a
// spreadsheet.
#pragma once

#include <optional>

#include "analysis/break_diagnosis.hpp"
#include "analysis/candidate_mothers.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"

namespace matriline {

// The header and one row per event, in the diagnosis' order, with LF line
// ends. The candidate mothers of a row that is, or ties with, a wrong
// mother (one list per event; none given: both columns empty) come after
// the alternatives. With a mutation rate per transmission, a last column
// gives the mutations expected in a link row's bracket.
// The rows are formatted on the pool's threads; without a pool, on the
// calling thread.
void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, WorkerPool& pool, OutputFile& out,
                        const std::vector<CandidateList>* candidates = nullptr);
void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, OutputFile& out,
                        const std::vector<CandidateList>* candidates = nullptr);

// The IDs of a list of units, comma-separated, ending in ",..." when the
// list was cut.
void add_id_list(TextBlock& row, const Pedigree& pedigree, const std::vector<std::int32_t>& units,
                 bool more);

}  // namespace matriline
