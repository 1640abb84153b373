// The run summary: closing lines, the statistics table and its three indices.
#include "report/run_summary.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"

namespace matriline {
namespace {

using test_support::main_output_header;

// Checks the text of a run's summary at three levels. Hand-written counters go through summary_of,
// which copies them into the analysis result structs, calls write_summary on two files attached to
// strings, and returns the bytes for comparison with the tables of expected text. Two whole runs
// in memory then compare the exit status and the complete map of output files. The last tests take
// the index arithmetic apart: percentage gives the double and fixed6 turns it into six decimals.
// The counters need not come from a possible pedigree, because no analysis runs on them.
struct Counters {
  std::int64_t records, h, errors, common, max_conflicts, informative, participating, removed;
  bool first_removed_set;
  std::int32_t first_removed_id;
  std::int64_t pruned, branches;
};

// One row holds input and both expected outputs. The name also becomes part of the test's name, so
// it must be unique and keep to letters, digits and underscores, as GoogleTest demands.
struct SummaryCase {
  const char* name;
  Counters counters;
  const char* closing;  // what write_summary appends to "main_output.txt"
  const char* table2;
};

// Counters are filled by position, in the order of the struct. In the expected texts, HC is
// removed / h, IC is removed / informative and MISPLACED is (removed - pruned) / removed. The
// first row has 3 / 6 = 50 %, 3 / 9 = 33.333333 % and (3 - 1) / 3 = 66.666667 %. The misplaced
// units in the last closing line are removed - pruned + branches, so the third row gives 1 - 0 + 1
// = 2.
const SummaryCase summary_cases[] = {
    // Three removed: one without an equal-haplotype ancestor, one with one, one
    // with two: 3 - 1 + 1 misplaced units.
    {"ThreeRemovedOneBranch",
     {12, 6, 5, 9, 3, 9, 5, 3, true, 21, 1, 1},
     "\r\n5 errors in 9 common ancestors out of 6 x 6 total cases with haplotypes\r\n"
     "maximal_conflict_count=3  found for unit=21  \r\n"
     "INFORMATIVE_UNITS_COUNT = 9  total_conflict_units_count=5\r\n"
     "actual number of conflicting or misplaced units=3\r\n"
     "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
     "there are 3 misplaced units in 1 branches\r\n",
     "No. of individuals in pedigree\t\t\t\t12\r\n"
     "No. of individuals with sequenced haplotype\t\t6\r\n"
     "No. of pairwise mismatches\t\t\t\t\t5\r\n"
     "Maximal no. of conflicts/individual\t\t\t\t3 / 21\r\n"
     "No. of informative individuals\t\t\t\t9\r\n"
     "No. of individuals participating in conflicts\t\t5\r\n"
     "No. of conflicting or misplaced individuals\t\t3\r\n"
     "Pruned no. of conflicting individuals\t\t\t1\r\n"
     "------------------------------------------------------------------\r\n"
     "HC index = 50.000000, IC index = 33.333333, MISPLACED index = 66.666667\r\n"},
    {"TwoOfThreeSequencedRemoved",
     {3, 3, 2, 3, 2, 8, 3, 2, true, 7, 2, 0},
     "\r\n2 errors in 3 common ancestors out of 3 x 3 total cases with haplotypes\r\n"
     "maximal_conflict_count=2  found for unit=7  \r\n"
     "INFORMATIVE_UNITS_COUNT = 8  total_conflict_units_count=3\r\n"
     "actual number of conflicting or misplaced units=2\r\n"
     "PRUNED NUMBER OF CONFLICTING UNITS = 2\r\n"
     "there are 0 misplaced units in 0 branches\r\n",
     "No. of individuals in pedigree\t\t\t\t3\r\n"
     "No. of individuals with sequenced haplotype\t\t3\r\n"
     "No. of pairwise mismatches\t\t\t\t\t2\r\n"
     "Maximal no. of conflicts/individual\t\t\t\t2 / 7\r\n"
     "No. of informative individuals\t\t\t\t8\r\n"
     "No. of individuals participating in conflicts\t\t3\r\n"
     "No. of conflicting or misplaced individuals\t\t2\r\n"
     "Pruned no. of conflicting individuals\t\t\t2\r\n"
     "------------------------------------------------------------------\r\n"
     "HC index = 66.666667, IC index = 25.000000, MISPLACED index = 0.000000\r\n"},
    // The words stay plural with one error and one branch.
    {"OneErrorOneBranchNegativeId",
     {2, 2, 1, 1, 1, 1, 2, 1, true, -4, 0, 1},
     "\r\n1 errors in 1 common ancestors out of 2 x 2 total cases with haplotypes\r\n"
     "maximal_conflict_count=1  found for unit=-4  \r\n"
     "INFORMATIVE_UNITS_COUNT = 1  total_conflict_units_count=2\r\n"
     "actual number of conflicting or misplaced units=1\r\n"
     "PRUNED NUMBER OF CONFLICTING UNITS = 0\r\n"
     "there are 2 misplaced units in 1 branches\r\n",
     "No. of individuals in pedigree\t\t\t\t2\r\n"
     "No. of individuals with sequenced haplotype\t\t2\r\n"
     "No. of pairwise mismatches\t\t\t\t\t1\r\n"
     "Maximal no. of conflicts/individual\t\t\t\t1 / -4\r\n"
     "No. of informative individuals\t\t\t\t1\r\n"
     "No. of individuals participating in conflicts\t\t2\r\n"
     "No. of conflicting or misplaced individuals\t\t1\r\n"
     "Pruned no. of conflicting individuals\t\t\t0\r\n"
     "------------------------------------------------------------------\r\n"
     "HC index = 50.000000, IC index = 100.000000, MISPLACED index = 100.000000\r\n"},
    // No unit removed: the first removed ID shows as 0, the undefined
    // MISPLACED index as 0.000000.
    {"NothingRemoved",
     {5, 2, 0, 1, 0, 2, 0, 0, false, 0, 0, 0},
     "\r\n0 errors in 1 common ancestors out of 2 x 2 total cases with haplotypes\r\n"
     "maximal_conflict_count=0  found for unit=0  \r\n"
     "INFORMATIVE_UNITS_COUNT = 2  total_conflict_units_count=0\r\n"
     "actual number of conflicting or misplaced units=0\r\n"
     "PRUNED NUMBER OF CONFLICTING UNITS = 0\r\n"
     "there are 0 misplaced units in 0 branches\r\n",
     "No. of individuals in pedigree\t\t\t\t5\r\n"
     "No. of individuals with sequenced haplotype\t\t2\r\n"
     "No. of pairwise mismatches\t\t\t\t\t0\r\n"
     "Maximal no. of conflicts/individual\t\t\t\t0 / 0\r\n"
     "No. of informative individuals\t\t\t\t2\r\n"
     "No. of individuals participating in conflicts\t\t0\r\n"
     "No. of conflicting or misplaced individuals\t\t0\r\n"
     "Pruned no. of conflicting individuals\t\t\t0\r\n"
     "------------------------------------------------------------------\r\n"
     "HC index = 0.000000, IC index = 0.000000, MISPLACED index = 0.000000\r\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SummaryCase. A failing case is then shown by its name instead of a dump of the struct's bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

// What write_summary writes from these counters: the closing lines of
// "main_output.txt" and "Table2.txt".
struct Summary {
  std::string closing, table2;
};

// Sets just the fields that the summary's numbers come from and leaves the rest of each struct as
// default-constructed. A new number in the summary needs a counter here, or it will print from a
// default.
Summary summary_of(const Counters& n) {
  Pedigree pedigree;
  pedigree.record_count = n.records;
  pedigree.h_count = n.h;
  Comparison comparison;
  comparison.error_count = n.errors;
  comparison.common_ancestor_count = n.common;
  comparison.max_conflicts = n.max_conflicts;
  // Filled by position, informative first and participating second. The second row (8 and 3) would
  // expose a swap.
  const UnitTallies tallies{n.informative, n.participating};
  Pruning pruning;
  pruning.removed_count = n.removed;
  pruning.first_removed_set = n.first_removed_set;
  pruning.first_removed_id = n.first_removed_id;
  MisplacedCheck misplaced;
  misplaced.pruned_count = n.pruned;
  misplaced.branch_count = n.branches;

  // Declared ahead of the two files because they are given pointers to its strings, which must
  // outlive them.
  Summary out;
  OutputFile main_output, table2;
  // The expected texts end their lines in \r\n, hence LineEnd::crlf for both files.
  main_output.attach(&out.closing, quoted(main_output_name), LineEnd::crlf);
  table2.attach(&out.table2, quoted(table2_name), LineEnd::crlf);
  write_summary({pedigree, comparison, tallies, pruning, misplaced}, main_output, table2);
  // Both files are flushed before the return, since the result is formed before the destructors of
  // local objects run and could otherwise lack bytes still held back.
  main_output.flush();
  table2.flush();
  return out;
}

class RunSummary : public testing::TestWithParam<SummaryCase> {};

// EXPECT rather than ASSERT, so a wrong closing text does not hide a wrong table.
TEST_P(RunSummary, ClosingLinesAndTable2) {
  const SummaryCase& c = GetParam();
  const Summary written = summary_of(c.counters);
  EXPECT_EQ(written.closing, c.closing);
  EXPECT_EQ(written.table2, c.table2);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunSummary, testing::ValuesIn(summary_cases),
                         [](const testing::TestParamInfo<SummaryCase>& info) {
                           return info.param.name;
                         });

// Lines 1 to 8 of "Table2.txt" separate label and value by 4, 2, 5, 4, 4, 2,
// 2 and 3 tabs.
TEST(RunSummaryTable2, TabsBetweenLabelAndValue) {
  // Any row would serve, as the tabs are the same in all four; the counters change just the values
  // behind them.
  const std::string table2 = summary_of(summary_cases[0].counters).table2;
  // Its size also bounds the loop. The dashes and the index line that follow contain no tab, so
  // the measurement below would not work on them.
  const std::vector<std::size_t> expected = {4, 2, 5, 4, 4, 2, 2, 3};
  std::vector<std::size_t> tabs;
  std::size_t start = 0;
  for (std::size_t line = 0; line < expected.size(); ++line) {
    const std::size_t end = table2.find("\r\n", start);
    const std::string text = table2.substr(start, end - start);
    const std::size_t first = text.find('\t');
    tabs.push_back(text.find_first_not_of('\t', first) - first);
    // No further tab may follow the first run; otherwise the count would cover only part of the
    // line's tabs.
    EXPECT_EQ(text.find('\t', first + tabs.back()), std::string::npos) << text;
    // Steps over the two characters of \r\n to the next label.
    start = end + 2;
  }
  EXPECT_EQ(tabs, expected);
}

// With nothing removed this is the whole of "Table1.txt", including the empty line after the
// heading.
const std::string table1_header = "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n";

// Empty input still counts as a successful run. Comparing the whole map makes a missing or an
// additional file fail too, not just wrong contents.
TEST(RunSummaryWholeRun, EmptyInputFile) {
  MemoryRun run = run_in_memory("");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files, test_support::empty_pedigree_reports());
}

// Three of the four records carry a haplotype, which gives three pairs. Only 11 and 12 share an
// ancestor, their mother 5, and both have H1: hence 0 errors in 1 common ancestor. Nothing is
// removed, so the ID shows as 0, yet "misplaced_branches.txt" must still be there, empty.
TEST(RunSummaryWholeRun, PedigreeWithoutConflicts) {
  MemoryRun run = run_in_memory(
      "Daughter,11,0,5,H1\r\nDaughter,12,0,5,H1\r\nMother,5,0,1\r\nOther,14,0,0,H2\r\n");
  EXPECT_EQ(run.exit_status, 0);
  const std::map<std::string, std::string> expected = {
      {"main_output.txt",
       main_output_header +
           "11,12,1,5,2,H1,H1,1\r\n"
           "11,14,0,N/A,N/A,H1,H2,0\r\n"
           "12,14,0,N/A,N/A,H1,H2,0\r\n"
           "\r\n0 errors in 1 common ancestors out of 3 x 3 total cases with haplotypes\r\n"
           "maximal_conflict_count=0  found for unit=0  \r\n"
           "INFORMATIVE_UNITS_COUNT = 2  total_conflict_units_count=0\r\n"
           "actual number of conflicting or misplaced units=0\r\n"
           "PRUNED NUMBER OF CONFLICTING UNITS = 0\r\n"
           "there are 0 misplaced units in 0 branches\r\n"},
      {"misplaced_branches.txt", ""},
      {"Table1.txt", table1_header},
      {"Table2.txt",
       "No. of individuals in pedigree\t\t\t\t4\r\n"
       "No. of individuals with sequenced haplotype\t\t3\r\n"
       "No. of pairwise mismatches\t\t\t\t\t0\r\n"
       "Maximal no. of conflicts/individual\t\t\t\t0 / 0\r\n"
       "No. of informative individuals\t\t\t\t2\r\n"
       "No. of individuals participating in conflicts\t\t0\r\n"
       "No. of conflicting or misplaced individuals\t\t0\r\n"
       "Pruned no. of conflicting individuals\t\t\t0\r\n"
       "------------------------------------------------------------------\r\n"
       "HC index = 0.000000, IC index = 0.000000, MISPLACED index = 0.000000\r\n"}};
  EXPECT_EQ(run.files, expected);
}

// The indices as printed. The x/2560 cases are exact ties in six decimals
// that the extended-precision path reaches and a double quotient times 100
// misses on the wrong side (23/2560 in doubles prints 0.898437).
TEST(RunSummaryIndex, PercentageAsPrinted) {
  // A tie goes to the even digit, so the cases fall both ways: 100 * 23 / 2560 = 0.8984375 rounds
  // up to 0.898438, while 100 * 49 / 2560 = 1.9140625 rounds down to 1.914062. A zero denominator
  // must give 0, not NaN.
  const struct {
    std::int64_t numerator, denominator;
    const char* text;
  } cases[] = {
      {2, 3, "66.666667"},       {2, 8, "25.000000"},    {1, 3, "33.333333"},
      {1, 5, "20.000000"},       {3, 3, "100.000000"},   {0, 7, "0.000000"},
      {0, 0, "0.000000"},        {1, 512, "0.195312"},   {23, 2560, "0.898438"},
      {49, 2560, "1.914062"},    {51, 2560, "1.992188"}, {93, 2560, "3.632812"},
      {1293, 2560, "50.507812"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fixed6(percentage(c.numerator, c.denominator)), c.text)
        << c.numerator << " / " << c.denominator;
}

// Six decimals, correctly rounded from the double's exact value; exact ties go
// to the even digit.
TEST(RunSummaryIndex, FixedSixDecimals) {
  // Fractions such as 0.0234375 are exact in binary and thus real ties. 1234567.8912345 is not: as
  // a tie it would end in the even 4, so the expected 5 depends on the stored double lying just
  // above it.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1953125, "0.195312"}, {0.0234375, "0.023438"},
      {0.0078125, "0.007812"}, {-0.1953125, "-0.195312"},
      {5e-7, "0.000000"},      {1.5e-6, "0.000002"},
      {25.0, "25.000000"},     {100.0 / 3.0, "33.333333"},
      {0.0, "0.000000"},       {1234567.8912345, "1234567.891235"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed6(c.value), c.text) << c.text;
}

// The C library's "%f" agrees on every index value of small runs.
TEST(RunSummaryIndex, AgreesWithPrintfOnSmallRatios) {
  // Starts at 1 because 0 / 0 has its own case above; n up to d covers the range from 0 to 100 %,
  // 45450 ratios in all.
  for (std::int64_t d = 1; d <= 300; ++d)
    for (std::int64_t n = 0; n <= d; ++n) {
      // Both formatters get this same double, so a difference points to fixed6 and not to the
      // division.
      const double value = percentage(n, d);
      char text[64];
      std::snprintf(text, sizeof text, "%f", value);
      // ASSERT stops at the first mismatch, which keeps one rounding error from printing thousands
      // of failures.
      ASSERT_EQ(fixed6(value), text) << n << " / " << d;
    }
}

}  // namespace
}  // namespace matriline
