// The closing lines of "main_output.txt" and the statistics of "Table2.txt".
#pragma once

#include <cstdint>
#include <string>

#include "intake/run_state.hpp"

namespace matriline {

// numerator / denominator * 100, both steps in extended precision, rounded to
// a double; 0 when the denominator is 0.
double percentage(std::int64_t numerator, std::int64_t denominator);

// A double in fixed notation with six decimals, correctly rounded, with '.'
// whatever the locale.
std::string fixed6(double value);

void write_summary(RunState& state);

}  // namespace matriline
