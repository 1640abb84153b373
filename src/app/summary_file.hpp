// The run summary's file: the layout's version, the program, the input and
// its form, the options as given and as in force, then the run's figures
// and steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/run_options.hpp"
#include "platform/step_usage.hpp"
#include "report/output_file.hpp"
#include "report/summary_json.hpp"

namespace matriline {

struct SummaryRun {
  const RunOptions& options;
  const std::string& input_path;
  std::optional<std::uint64_t> input_bytes;  // when known before the input is read
  SummaryFigures figures;
  const StepLog& steps;
};

void write_summary_file(const SummaryRun& run, OutputFile& out);

}  // namespace matriline
