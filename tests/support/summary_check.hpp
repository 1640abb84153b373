// Whether a run's summary (--summary) says what the run's own reports say:
// every figure of "Table2.txt", the rows of "Table1.txt", the closing
// figures of "main_output.txt", the verdict counts of a --verdicts table,
// and as many warnings as standard error holds.
#pragma once

#include <map>
#include <string>

namespace matriline::test_support {

// The first disagreement, or "" when there is none. `files` are the run's
// files by name, with the reports (CR LF), the summary at `summary` and,
// unless `verdicts` is empty, the verdict table there; `diagnostics` is the
// run's standard error.
std::string summary_disagreement(const std::map<std::string, std::string>& files,
                                 const std::string& summary, const std::string& verdicts,
                                 const std::string& diagnostics);

}  // namespace matriline::test_support
