// --summary in whole runs: one whole summary with its timings masked, the
// summary against the reports under every pair listing and model, the
// warnings by kind, bytes that are not UTF-8, and the paths it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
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
      ],
      "haplogroup_depth": null,
      "haplotype_columns": null,
      "missing_parents": [],
      "encoding": "auto",
      "line": "maternal",
      "html": null,
      "lineages": null,
      "plan": null,
      "plan_size": 20,
      "parent_age": null,
      "graph_clans": null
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
    "samples disagree": 0,
    "sample error or wrong mother": 1,
    "sample error likely": 0,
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

// The summary says what the reports say, whichever pairs main_output.txt
// lists and however haplotypes compare.
TEST(SummaryRun, AgreesWithTheReportsUnderEveryListingAndModel) {
  struct Case {
    const char* name;
    PairListing pairs;
    CompareModel model;
  };
  const std::vector<Case> cases = {
      {"conflicts listed", PairListing::conflicts, CompareModel::exact},
      {"no pair listed", PairListing::none, CompareModel::exact},
      {"haplogroups, all pairs", PairListing::all, CompareModel::haplogroup},
      {"haplogroups, conflicts listed", PairListing::conflicts, CompareModel::haplogroup},
  };
  // Nested labels (H1 above H1a and H1a1) are unresolved under haplogroup.
  std::vector<std::string> pedigrees = {
      "M,1,0,0\r\nA,2,0,1,H1\r\nB,3,0,1,H1a\r\nC,4,0,1,H1a1\r\nD,5,0,1,J1\r\nE,6,0,0,K\r\n"};
  fixtures::PedigreeShape shape;
  shape.error_percent = 20;
  for (std::uint32_t seed = 1; seed <= 30; ++seed)
    pedigrees.push_back(fixtures::random_pedigree(seed, shape));
  std::int64_t unresolved = 0;  // so that the line of unresolved pairs is held against
  for (const Case& c : cases)
    for (std::size_t n = 0; n < pedigrees.size(); ++n) {
      SCOPED_TRACE(std::string(c.name) + ", pedigree " + std::to_string(n));
      RunOptions options;
      options.pairs = c.pairs;
      options.model.model = c.model;
      options.verdicts = "v.tsv";
      const MemoryRun run = summary_run(pedigrees[n], options);
      ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
      EXPECT_EQ(test_support::summary_disagreement(run.files, "s.json", "v.tsv", run.diagnostics),
                "");
      unresolved += Json::parse(run.files.at("s.json"))["table2"]["unresolved_pairs"].get<int>();
    }
  EXPECT_GT(unresolved, 0);
}

// Every diagnostic is counted by its kind, those only counted ("... and 5
// more records like it") too; a file read from disk with LF line ends has
// its warnings held and said again, and counted once.
TEST(SummaryRun, CountsTheWarningsByKind) {
  std::string pedigree = "A,1,0,0,H1\n";
  for (int i = 0; i < 25; ++i) pedigree += "bad\n";
  pedigree += "B,2,0,1,H1\nC,3,0,1,H2\nB,2,0,3\n";
  const Json expected =
      Json::parse(R"({"unix_text": 1, "few_separators": 25, "mother_replaced": 1})");
  ScratchDir dir;
  dir.write("p.txt", pedigree);
  const ProcessResult on_disk = run_matriline({"--summary", "s.json", "p.txt"}, dir.path());
  ASSERT_EQ(on_disk.exit_status, 0) << on_disk.err;
  EXPECT_EQ(Json::parse(directory_contents(dir.path())["s.json"])["warnings"], expected);
  const MemoryRun in_memory = summary_run(pedigree);
  EXPECT_EQ(Json::parse(in_memory.files.at("s.json"))["warnings"], expected);
}

// IDs, haplotypes and file names may hold any bytes: the summary stays
// UTF-8, each byte that is not replaced by U+FFFD, and other text as it is.
TEST(SummaryRun, ReplacesBytesThatAreNotUtf8) {
  RunOptions options;
  options.form.form = InputForm::table;
  options.has_path = true;
  options.path = "herd\xE9.csv";
  // Read as UTF-8 as it stands, so that the invalid byte reaches the summary.
  options.form.encoding = TextEncoding::utf8;
  const std::string pedigree = "id,mother,haplotype\nx\xFFy,m,H\xC3\xA9\nb,m,H1\nc,m,H1\n";
  const MemoryRun run = summary_run(pedigree, options);
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  const Json summary = Json::parse(run.files.at("s.json"));
  EXPECT_EQ(summary["input"]["path"], "herd\uFFFD.csv");
  EXPECT_EQ(summary["table1"],
            Json::parse(R"([{"id": "x\uFFFDy", "haplotype": "H\u00e9", "open_conflicts": 2}])"));
}

// A path the summary cannot be written to stops the run before any report
// is touched; an earlier summary stays as it was.
TEST(SummaryRun, APathItCannotBeWrittenToStopsTheRunBeforeTheReports) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--summary", "no/s.json"},
       "matriline: cannot write \"no/s.json\": No such file or directory; no report was written\n"},
      {{"--summary", "Table1.txt"},
       "matriline: cannot write \"Table1.txt\": it is one of the reports of this run; no report "
       "was written\n"},
      {{"--summary", "p.txt"},
       "matriline: cannot write \"p.txt\": it is the pedigree file being read; no report was "
       "written\n"},
      {{"--summary", "d.dot", "--graph", "d.dot"},
       "matriline: cannot write \"d.dot\": --graph writes it too; no report was written\n"},
      {{"--breaks", "t.tsv", "--summary", "t.tsv"},
       "matriline: cannot write \"t.tsv\": --breaks writes it too; no report was written\n"},
      {{"--summary", "s.json", "--verdicts", "s.json"},
       "matriline: cannot write \"s.json\": --verdicts writes it too; no report was written\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("p.txt", test_support::worked_example_input);
    dir.write("Table1.txt", "earlier");
    dir.write("s.json", "earlier");
    std::vector<std::string> args = c.args;
    args.push_back("p.txt");
    const ProcessResult r = run_matriline(args, dir.path());
    EXPECT_EQ(r.exit_status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.message);
    auto files = directory_contents(dir.path());
    EXPECT_EQ(files.size(), 3u) << c.args[1];
    EXPECT_EQ(files["p.txt"], test_support::worked_example_input);
    EXPECT_EQ(files["Table1.txt"], "earlier");
    EXPECT_EQ(files["s.json"], "earlier");
  }
}

// The summary is of a finished run: a run that ends early writes none, and
// leaves an earlier one as it was; a summary whose writing fails ends the
// run with the reports complete.
TEST(SummaryRun, IsWrittenOnlyForAFinishedRun) {
  ScratchDir dir;
  dir.write("cycle.txt", "A,1,0,2,H1\r\nB,2,0,3\r\nC,3,0,2\r\n");
  dir.write("s.json", "earlier");
  const ProcessResult cycle = run_matriline({"--summary", "s.json", "cycle.txt"}, dir.path());
  EXPECT_EQ(cycle.exit_status, 1);
  EXPECT_EQ(directory_contents(dir.path())["s.json"], "earlier");

  ScratchDir plain, failing;
  plain.write("p.txt", test_support::worked_example_input);
  failing.write("p.txt", test_support::worked_example_input);
  ASSERT_EQ(run_matriline({"p.txt"}, plain.path()).exit_status, 0);
  const ProcessResult full = run_matriline({"--summary", "/dev/full", "p.txt"}, failing.path());
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "matriline: cannot write \"/dev/full\": No space left on device\n");
  EXPECT_EQ(directory_contents(failing.path()), directory_contents(plain.path()));
}

// Asking for a summary changes no other byte.
TEST(SummaryRun, ChangesNoOtherOutput) {
  fixtures::PedigreeShape shape;
  shape.error_percent = 25;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const std::string pedigree = fixtures::random_pedigree(seed, shape);
    const MemoryRun plain = run_in_memory(pedigree);
    MemoryRun with = summary_run(pedigree);
    EXPECT_EQ(with.exit_status, plain.exit_status);
    EXPECT_EQ(with.diagnostics, plain.diagnostics);
    with.files.erase("s.json");
    EXPECT_EQ(with.files, plain.files);
  }
}

// docs/reports.md gives every member of the summary: its table of fields
// names each member of the top level and of input, options, table2 and
// main_output, and no other.
TEST(SummaryRun, TheDocsNameEveryField) {
  const std::string docs =
      test_support::read_file(std::string(MATRILINE_SOURCE_DIR) + "/docs/reports.md");
  const std::size_t from = docs.find("| Field | Type | Meaning |");
  ASSERT_NE(from, std::string::npos);
  std::set<std::string> documented;
  for (std::size_t at = docs.find('\n', from) + 1; at < docs.size() && docs[at] == '|';
       at = docs.find('\n', at) + 1) {
    const std::size_t end = docs.find(" |", at + 1);
    const std::string fields = docs.substr(at + 1, end - at - 1);
    static const std::regex name("`([a-z0-9_.]+)`");
    for (std::sregex_iterator i(fields.begin(), fields.end(), name), none; i != none; ++i)
      documented.insert((*i)[1]);
  }
  documented.erase("---");
  RunOptions options;
  options.graph = "clans.dot";
  options.breaks = "b.tsv";
  options.verdicts = "v.tsv";
  const MemoryRun run = summary_run(test_support::worked_example_input, options);
  ASSERT_EQ(run.exit_status, 0) << run.diagnostics;
  const Json summary = Json::parse(run.files.at("s.json"));
  std::set<std::string> members;
  for (const auto& [key, value] : summary.items()) {
    if (key == "input" || key == "options" || key == "table2" || key == "main_output") {
      for (const auto& [inner, _] : value.items()) members.insert(key + "." + inner);
    } else {
      members.insert(key);
    }
  }
  EXPECT_EQ(documented, members);
}

}  // namespace
}  // namespace matriline
