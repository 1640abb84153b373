// The run summary for pipelines (--summary FILE): one JSON object with the
// figures of "Table1.txt" and "Table2.txt", the closing figures of
// "main_output.txt", the verdict counts, the diagnostics by kind, and the
// time and memory of each step.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "model/diagnostics.hpp"
#include "platform/step_usage.hpp"
#include "report/output_file.hpp"
#include "report/run_summary.hpp"
#include "report/verdicts_table.hpp"

namespace matriline {

// Members in the order they are added, as the docs list them. Only the
// forward declaration is included here: the whole library brings <iomanip>,
// whose std::quoted the quoted() of diagnostics would then meet.
using Json = nlohmann::ordered_json;

// The version of the summary's layout, its "format" member: it goes up when
// a member changes its meaning or goes; new members may come without it.
inline constexpr int summary_format = 1;

struct SummaryFigures {
  const RunResults& results;
  std::span<const VerdictCount> verdicts;
  std::span<const Diagnostics::KindCount> diagnostics;
  std::int64_t pair_records = 0;  // the pair records "main_output.txt" lists
};

// Adds "table2", "main_output", "table1", "verdicts" and "warnings".
void add_figures(const SummaryFigures& figures, Json& summary);

// Adds "steps", "seconds" (the run's wall time so far) and
// "peak_resident_bytes".
void add_steps(const StepLog& steps, Json& summary);

// The JSON text of `summary`, indented by two, ending in a line end; bytes
// that are not UTF-8 in its strings (IDs and file names can be any bytes)
// become U+FFFD.
std::string json_text(const Json& summary);

// Writes json_text(summary) to `out`.
void write_json(const Json& summary, OutputFile& out);

}  // namespace matriline
