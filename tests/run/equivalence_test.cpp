// Whole runs on random pedigrees, compared byte for byte with a literal reference run.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/random_pedigree.hpp"
#include "support/reference_run.hpp"
#include "support/summary_check.hpp"

namespace matriline {
namespace {

using fixtures::PedigreeShape;
using Files = std::map<std::string, std::string>;

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < bytes.size()) {
    std::size_t end = bytes.find('\n', begin);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// The first difference between the files the reference expects and those the
// program wrote, or "" when both sets are equal byte for byte.
std::string first_difference(const Files& expected, const Files& actual) {
  for (const auto& [name, bytes] : actual) {
    if (!expected.contains(name)) return "unexpected file \"" + name + "\"";
  }
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) return "missing file \"" + name + "\"";
    if (found->second == bytes) continue;
    const std::vector<std::string> want = lines_of(bytes);
    const std::vector<std::string> got = lines_of(found->second);
    std::size_t n = 0;
    while (n < want.size() && n < got.size() && want[n] == got[n]) ++n;
    const auto show = [](const std::vector<std::string>& lines, std::size_t at) {
      return at < lines.size() ? "\"" + fixtures::escaped(lines[at]) + "\"" : std::string("(none)");
    };
    return "\"" + name + "\" line " + std::to_string(n + 1) + ": expected " + show(want, n) +
           ", program wrote " + show(got, n);
  }
  return "";
}

// Runs the program with the detail switch off and on and compares each run
// with the reference: exit status, standard error but for the reports of
// cycles, and every file. The detail switch only adds the four detail lists,
// so one reference run with it on serves for both. The run with it on also
// writes a summary and a verdict table, which change no other byte: the
// summary must agree with the run's reports.
std::string compare_runs(const std::string& bytes, const RunOptions& options = {},
                         Files* reference_files = nullptr) {
  const reference::ReferenceRun expected = reference::run_reference(bytes, true);
  if (reference_files != nullptr) *reference_files = expected.files;
  Files without_detail = expected.files;
  for (const char* name : {"informative_list.txt", "conflicting_all.txt", "error_records.txt",
                           "explicit_matrix_of_conflicts.txt"}) {
    without_detail.erase(name);
  }
  constexpr const char* summary = "summary.json";
  constexpr const char* verdicts = "verdicts.tsv";
  for (const bool detail : {false, true}) {
    RunOptions asked = test_support::with_detail(detail, options);
    if (detail) {
      asked.summary = summary;
      asked.verdicts = verdicts;
    }
    MemoryRun run = run_in_memory(bytes, asked);
    const std::string mode = detail ? "detail on: " : "detail off: ";
    if (run.exit_status != expected.exit_status) {
      return mode + "exit status " + std::to_string(run.exit_status) + ", expected " +
             std::to_string(expected.exit_status) + "; standard error \"" +
             fixtures::escaped(run.diagnostics) + "\"";
    }
    const std::string diagnostics = reference::without_cycle_reports(run.diagnostics);
    if (diagnostics != expected.diagnostics) {
      return mode + "standard error \"" + fixtures::escaped(diagnostics) + "\", expected \"" +
             fixtures::escaped(expected.diagnostics) + "\"";
    }
    if (detail && run.exit_status == 0) {
      const std::string disagreement =
          test_support::summary_disagreement(run.files, summary, verdicts, run.diagnostics);
      if (!disagreement.empty()) return mode + "summary: " + disagreement;
    }
    run.files.erase(summary);
    run.files.erase(verdicts);
    const std::string difference =
        first_difference(detail ? expected.files : without_detail, run.files);
    if (!difference.empty()) return mode + difference;
  }
  return "";
}

std::string shown_input(const std::string& bytes) {
  constexpr std::size_t limit = 6000;
  if (bytes.size() <= limit) return "\"" + fixtures::escaped(bytes) + "\"";
  return "\"" + fixtures::escaped(bytes.substr(0, limit)) + "\"... (" +
         std::to_string(bytes.size()) + " bytes; regenerate it from the seed)";
}

// Compares every seed from `first_seed` on; shows the first failing seed and
// the one with the smallest input in full, and lists every failing seed.
void expect_equivalent(std::uint32_t first_seed, int seeds, const PedigreeShape& shape) {
  std::vector<std::uint32_t> failing;
  std::string smallest;
  std::string smallest_report;
  for (int n = 0; n < seeds; ++n) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(n);
    const std::string bytes = fixtures::random_pedigree(seed, shape);
    const std::string difference = compare_runs(bytes);
    if (difference.empty()) continue;
    const std::string report =
        "seed " + std::to_string(seed) + ": " + difference + "\ninput " + shown_input(bytes);
    if (failing.empty()) ADD_FAILURE() << "first failing " << report;
    if (smallest_report.empty() || bytes.size() < smallest.size()) {
      smallest = bytes;
      smallest_report = report;
    }
    failing.push_back(seed);
  }
  if (failing.empty()) return;
  std::string seeds_text;
  for (const std::uint32_t seed : failing) seeds_text += " " + std::to_string(seed);
  ADD_FAILURE() << "smallest failing " << smallest_report << "\n"
                << failing.size() << " of " << seeds << " seeds differ:" << seeds_text;
}

// The reference must itself give the documented bytes before it can judge the program.
TEST(ReferenceRun, GivesTheWorkedExampleAndEmptyPedigreeFiles) {
  const reference::ReferenceRun run =
      reference::run_reference(test_support::worked_example_input, true);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.diagnostics, "");
  EXPECT_EQ(first_difference(test_support::worked_example_reports(true), run.files), "");
  EXPECT_EQ(first_difference(test_support::empty_pedigree_reports(),
                             reference::run_reference("", false).files),
            "");
}

// The documented warnings about records and line ends, and the stop on a
// cycle, from the reference itself.
TEST(ReferenceRun, WarnsAndStopsAsDocumented) {
  struct Case {
    const char* name;
    std::string pedigree;
    int exit_status;
    std::string diagnostics;
  };
  const std::vector<Case> cases = {
      {"malformed records, blank ones counted",
       "\r\nA,1,0\r\nA,,0,0\r\nA,1, \t,0\r\nA,1,0,x\r\nA,1,0,+\r\nA,2147483648,0,0\r\n"
       "A,1,-2147483649,0\r\nA,1,0,99999999999999999999\r\nA,1,x,2147483648\r\n"
       "A,-2147483648,2147483647,0,H\r\n",
       0,
       "matriline: record 2: fewer than three separators (','); record skipped\n"
       "matriline: record 3: the ID field is empty; record skipped\n"
       "matriline: record 4: the father ID field is empty; record skipped\n"
       "matriline: record 5: the mother ID field does not begin with an integer; record skipped\n"
       "matriline: record 6: the mother ID field does not begin with an integer; record skipped\n"
       "matriline: record 7: the ID field is outside the signed 32-bit range; record skipped\n"
       "matriline: record 8: the father ID field is outside the signed 32-bit range; record "
       "skipped\n"
       "matriline: record 9: the mother ID field is outside the signed 32-bit range; record "
       "skipped\n"
       "matriline: record 10: the father ID field does not begin with an integer; record "
       "skipped\n"},
      {"one individual sampled three times, with two strings",
       "A,1,0,0,H1\r\nB,2,0,0,H1\r\nA,1,0,0,H1\r\nA,1,0,0,H2\r\n", 0,
       "matriline: record 3: individual 1 already has a haplotype from record 1; its pairs are "
       "counted once per record\n"
       "matriline: record 4: individual 1: haplotype \"H2\" replaces \"H1\" from record 3\n"},
      {"LF line ends", "A,1,0,2,H1\nA,3,0,2,H2\n", 0,
       "matriline: \"pedigree\": holds no CR byte, so it is read with LF line ends: each LF ends "
       "a record\n"},
      {"no line end at all", "A,1,0,2,H1", 0,
       "matriline: \"pedigree\": no record ends with a line end, so the file yields no record (10 "
       "bytes dropped); records must end with CR, CR LF or LF\n"
       "matriline: no individual was read from \"pedigree\"; see the warnings above\n"},
      {"a last record without CR", "A,1,0,2,H1\r\nA,3,0,2\n,H2", 0,
       "matriline: \"pedigree\": 10 bytes after the last CR dropped: the last record does not "
       "end with CR\n"},
      {"a cycle on a sequenced line", "A,1,0,2,H1\r\nB,2,0,3\r\nC,3,0,2\r\n", 1, ""},
      {"a cycle no sequenced line reaches", "A,1,0,0,H1\r\nB,2,0,3\r\nC,3,0,2\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const reference::ReferenceRun run = reference::run_reference(c.pedigree, true);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.diagnostics, c.diagnostics);
    ASSERT_EQ(run.files.size(), 8u);
    if (c.exit_status != 0) {
      for (const auto& [name, bytes] : run.files) EXPECT_EQ(bytes, "") << name;
    }
  }
}

// Pruning with an individual sampled twice, and the misplaced walk with two
// equal-haplotype ancestors, checked on the reference's own files.
TEST(ReferenceRun, PrunesAndWalksAsDocumented) {
  const std::string header = "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n";
  struct Case {
    const char* name;
    std::string pedigree;
    std::string table1;
    std::string misplaced_branches;
    std::string index_line;
  };
  const std::vector<Case> cases = {
      {"twice sampled individual chosen first: removed alone",
       "D,7,0,5,H1\rD,7,0,5,H1\rD,8,0,5,H2\r", header + "7, H1  \t2\r\n", "",
       "HC index = 33.333333, IC index = 50.000000, MISPLACED index = 0.000000\r\n"},
      {"partner chosen first: the twice sampled individual drops by 2",
       "D,8,0,5,H2\rD,7,0,5,H1\rD,7,0,5,H1\r", header + "8, H2  \t2\r\n", "",
       "HC index = 33.333333, IC index = 50.000000, MISPLACED index = 0.000000\r\n"},
      {"one and two equal-haplotype ancestors",
       "U,10,0,20,A\rU,20,0,30,A\rU,30,0,40\rU,40,0,0,A\r"
       "X,1,0,40,B\rX,2,0,40,B\rX,3,0,40,B\rX,4,0,40,B\r",
       header + "10, A  \t4\r\n20, A  \t4\r\n40, A  \t4\r\n",
       "ancestor with equal haplotype:  A  A   ID=10  ancestor_ID=20  distance=1\r\n"
       "ancestor with equal haplotype:  A  A   ID=10  ancestor_ID=40  distance=3\r\n"
       "10\r\n20\r\n30\r\n40\r\n\r\n"
       "ancestor with equal haplotype:  A  A   ID=20  ancestor_ID=40  distance=2\r\n"
       "20\r\n30\r\n40\r\n\r\n",
       "HC index = 42.857143, IC index = 42.857143, MISPLACED index = 66.666667\r\n"},
      {"nothing removed", "", header, "",
       "HC index = 0.000000, IC index = 0.000000, MISPLACED index = 0.000000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Files files = reference::run_reference(c.pedigree, false).files;
    EXPECT_EQ(files.at("Table1.txt"), c.table1);
    EXPECT_EQ(files.at("misplaced_branches.txt"), c.misplaced_branches);
    const std::vector<std::string> table2 = lines_of(files.at("Table2.txt"));
    ASSERT_EQ(table2.size(), 10u);
    EXPECT_EQ(table2.back(), c.index_line);
  }
}

TEST(Equivalence, SmallRandomPedigrees) {
  expect_equivalent(1, 500, PedigreeShape{});
}

TEST(Equivalence, SmallPedigreesWithDenseConflicts) {
  PedigreeShape shape;
  shape.dense_conflicts = true;
  expect_equivalent(100001, 120, shape);
}

TEST(Equivalence, LargerPedigrees) {
  PedigreeShape shape;
  shape.min_records = 200;
  shape.max_records = 600;
  expect_equivalent(200001, 8, shape);
  shape.dense_conflicts = true;
  shape.max_records = 400;
  expect_equivalent(210001, 3, shape);
}

TEST(Equivalence, DeepMaternalLines) {
  PedigreeShape shape;
  shape.min_records = 10;
  shape.max_records = 40;
  shape.deep_line = 1200;
  expect_equivalent(300001, 4, shape);
}

// Every sequenced record brings a new string, so codes pass any small bound.
TEST(Equivalence, ManyDistinctHaplotypes) {
  PedigreeShape shape;
  shape.min_records = 700;
  shape.max_records = 800;
  shape.clans = 3;
  shape.sequenced_percent = 80;
  shape.distinct_haplotypes = true;
  expect_equivalent(400001, 1, shape);
}

// Fixed inputs at the edges that random draws rarely reach.
TEST(Equivalence, EdgeInputs) {
  std::string founders;
  for (int n = 0; n <= 500; ++n) {
    founders += "F," + std::to_string(1000 + n) + ",0,0,F" + std::to_string(n) + "\r\n";
  }
  // Three new IDs in every record: more units than the tables first reserved.
  std::string many_units;
  for (int n = 0; n < 10100; ++n) {
    many_units += "R," + std::to_string(100000 + 3 * n) + "," + std::to_string(100001 + 3 * n) +
                  "," + std::to_string(100002 + 3 * n) + "\r";
  }
  for (int n = 0; n < 40; ++n) {
    many_units += "S," + std::to_string(n) + ",0," + std::to_string(100002 + 3 * 250 * (n % 8)) +
                  ",H" + std::to_string(n % 3) + "\r";
  }
  std::string sequenced_512;
  for (int n = 0; n < 510; ++n) sequenced_512 += "F," + std::to_string(1000 + n) + ",0,0,S\r\n";
  const char nul_bytes[] = "A\0,1,0,2,H\0a\r\nB,3,0,2,H\0b\r\nC,4,0,2,H\0a\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      // The removed individual holds the 502nd string; its mother has no haplotype.
      {"haplotype code 501", founders + "D,1,0,2,Z\r\nD,3,0,2,W\r\n"},
      // One removal among 512 sequenced records: HC index 0.1953125, a tie that rounds to even.
      {"index tie", sequenced_512 + "D,1,0,2,P\r\nD,3,0,2,Q\r\n"},
      {"more than 30 003 units", many_units},
      {"empty file", ""},
      {"only line ends", "\r\n\r\r\n\n\r"},
      {"LF line ends only", "A,1,0,2,H1\nA,3,0,2,H2\n"},
      {"NUL bytes in fields", std::string(nul_bytes, sizeof nul_bytes - 1)},
      {"cycle on a sequenced line", "A,1,0,2,H1\r\nB,2,0,3\r\nC,3,0,2\r\nD,4,0,0,H2\r\n"},
      {"cycle no sequenced line reaches", "A,1,0,0,H1\r\nB,2,0,3\r\nC,3,0,2\r\nD,4,0,1,H2\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(compare_runs(bytes), "");
  }
}

// Above 200 000 pairs the comparison may use several threads; the bytes must not change.
TEST(Equivalence, MultiThreadedComparison) {
  RunOptions options;
  options.comparison_threads = 4;
  PedigreeShape shape;
  shape.min_records = 1000;
  shape.max_records = 1000;
  shape.clans = 2;
  shape.sequenced_percent = 70;
  shape.error_percent = 8;
  shape.syntax_noise = false;
  const std::string bytes = fixtures::random_pedigree(500001, shape);
  Files reference_files;
  EXPECT_EQ(compare_runs(bytes, options, &reference_files), "");
  const std::vector<std::string> table2 = lines_of(reference_files.at("Table2.txt"));
  ASSERT_GE(table2.size(), 2u);
  const long long sequenced = std::stoll(table2[1].substr(table2[1].rfind('\t') + 1));
  EXPECT_GT(sequenced * (sequenced - 1) / 2, 200000) << "too few pairs for several threads";
}

// Above 100 000 conflicts the partner lists are filled on several threads;
// every list must still come out whole and ascending. Daughters and
// granddaughters of one founder, with two haplotypes taken in turn: the
// two groups conflict with each other pair by pair.
TEST(Equivalence, ConflictListsOnThreads) {
  RunOptions options;
  options.comparison_threads = 4;
  std::string bytes = "Founder,1,0,0\r\n";
  for (int i = 0; i < 660; ++i) {
    const int mother = i < 20 ? 1 : 100 + i % 20;
    bytes += "Daughter," + std::to_string(100 + i) + ",0," + std::to_string(mother) + "," +
             (i % 2 == 0 ? "H1" : "H2") + "\r\n";
  }
  Files reference_files;
  EXPECT_EQ(compare_runs(bytes, options, &reference_files), "");
  const std::string& pairs = reference_files.at("main_output.txt");
  std::size_t conflicts = 0;
  for (std::size_t at = pairs.find(",ERROR\r\n"); at != std::string::npos;
       at = pairs.find(",ERROR\r\n", at + 1))
    ++conflicts;
  EXPECT_GT(conflicts, 100000u) << "too few conflicts for several threads";
}

}  // namespace
}  // namespace matriline
