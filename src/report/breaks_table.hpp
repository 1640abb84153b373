// The diagnosis as a TSV table, one row per event, for R, pandas or a
// spreadsheet.
#pragma once

#include <optional>

#include "analysis/break_diagnosis.hpp"
#include "model/pedigree.hpp"
#include "platform/worker_pool.hpp"
#include "report/output_file.hpp"

namespace matriline {

// The header and one row per event, in the diagnosis' order, with LF line
// ends. With a mutation rate per transmission, a last column gives the
// mutations expected in a link row's bracket.
// The rows are formatted on the pool's threads; without a pool, on the
// calling thread.
void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, WorkerPool& pool, OutputFile& out);
void write_breaks_table(const Pedigree& pedigree, const BreakDiagnosis& diagnosis,
                        std::optional<double> mutation_rate, OutputFile& out);

// The IDs of a list of units, comma-separated, ending in ",..." when the
// list was cut.
void add_id_list(TextBlock& row, const Pedigree& pedigree, const std::vector<std::int32_t>& units,
                 bool more);

}  // namespace matriline
