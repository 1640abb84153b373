// --summary in whole runs: one whole summary with its timings masked, the
// summary against the reports under every pair listing and model, the
// warnings by kind, bytes that are not UTF-8, and the paths it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"
#include "support/summary_check.hpp"

namespace matriline {
namespace {

using Json = nlohmann::ordered_json;
using test_support::directory_contents;
using test_support::ProcessResult;
using test_support::run_matriline;
using test_support::ScratchDir;

// The summary with every time and memory figure written 0.
std::string masked(const std::string& summary) {
  static const std::regex measured(
      R"re(("(seconds|resident_bytes|peak_resident_bytes)": )[0-9.e+-]+)re");
  return std::regex_replace(summary, measured, "$010");
}

MemoryRun summary_run(const std::string& pedigree, RunOptions options = {}) {
  options.summary = "s.json";
  return run_in_memory(pedigree, options);
}

TEST(SummaryRun, ShowsTheWorkedExampleWhole) {
  RunOptions options;
  options.arguments = {"--summary", "s.json", "pedigree"};
  const MemoryRun run = summary_run(test_support::worked_example_input, options);
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  EXPECT_EQ(masked(run.files.at("s.json")), R"json({
  "format": 1,
  "program": "matriline",
  "version": "1.0.0",
  "input": {
    "path": "pedigree",
    "form": "native",
    "bytes": 128,
    "haplotypes": null
  },
  "options": {
    "given": [
      "--summary",
      "s.json",
      "pedigree"
    ],
    "in_force": {
      "detail": false,
      "output_dir": ".",
      "graph": null,
      "pairs": "all",
      "breaks": null,
      "mutation_rate": null,
      "verdicts": null,
      "summary": "s.json",
      "format": "native",
      "delimiter": null,
      "columns": null,
      "haplotypes": null,
      "missing": [
        "",
        "NA",
        "N/A",
        ".",
        "-",
        "?"
      ],
      "compare": "exact",
      "haplogroup_tree": null,
      "max_differences": 1,
      "ignore_positions": [
        309,
        315
      ]
    }
  },
  "table2": {
    "individuals": 7,
    "sequenced": 4,
    "pairwise_mismatches": 2,
    "unresolved_pairs": 0,
    "max_conflicts": 2,
    "max_conflicts_id": "13",
    "informative": 5,
    "participating": 3,
    "conflicting_or_misplaced": 1,
    "pruned": 1,
    "hc_index": 25.0,
    "ic_index": 20.0,
    "misplaced_index": 0.0
  },
  "main_output": {
    "pair_records": 6,
    "common_ancestor_pairs": 3,
    "misplaced_units": 0,
    "branches": 0
  },
  "table1": [
    {
      "id": "13",
      "haplotype": "H2",
      "open_conflicts": 2
    }
  ],
  "verdicts": {
    "sample error likely": 1,
    "removed: misplaced likely": 0,
    "below a broken link": 0,
    "removed: consistent": 0,
    "consistent": 3,
    "unresolved only": 0
  },
  "warnings": {},
  "steps": [
    {
      "step": "start",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "intake",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "relation",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "forest",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "counts",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "pair_records",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "tallies",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "pruning",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "misplaced_check",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "table2",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "diagnosis",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    },
    {
      "step": "closing",
      "seconds": 0,
      "resident_bytes": 0,
      "peak_resident_bytes": 0
    }
  ],
  "seconds": 0,
  "peak_resident_bytes": 0
}
)json");
}

}  // namespace
}  // namespace matriline
