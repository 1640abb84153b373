// The closing lines of "main_output.txt" and the statistics of "Table2.txt".
#pragma once

#include <cstdint>
#include <string>

#include "analysis/conflict_counts.hpp"
#include "analysis/conflict_pruning.hpp"
#include "analysis/misplaced_check.hpp"
#include "analysis/unit_tallies.hpp"
#include "model/pedigree.hpp"
#include "report/output_file.hpp"

namespace matriline {

// numerator / denominator * 100, both steps in extended precision, rounded to
// a double; 0 when the denominator is 0.
double percentage(std::int64_t numerator, std::int64_t denominator);

// A double in fixed notation with six decimals, correctly rounded, with '.'
// whatever the locale.
std::string fixed6(double value);

// The results the summary reports, from every step of a run.
struct RunResults {
  const Pedigree& pedigree;
  const Comparison& comparison;
  const UnitTallies& tallies;
  const Pruning& pruning;
  const MisplacedCheck& misplaced;
};

// Appends the closing lines of "main_output.txt" to `main_output` and writes
// "Table2.txt" to `table2`.
void write_summary(const RunResults& results, OutputFile& main_output, OutputFile& table2);

}  // namespace matriline
