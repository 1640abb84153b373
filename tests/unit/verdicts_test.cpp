// The verdict table: whole TSV files of the worked example and of small
// clans whose pruning and diagnosis were worked by hand.
#include <gtest/gtest.h>

#include <string>

#include "app/run.hpp"
#include "report/verdicts_table.hpp"
#include "support/fixtures.hpp"

namespace matriline {
namespace {

const std::string header =
    "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\topen_at_removal\t"
    "tied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\tsamples\n";

struct VerdictCase {
  const char* name;
  std::string pedigree;
  const char* rows;  // after the header
};

const VerdictCase verdict_cases[] = {
    // 13 is removed and its sample is the cheapest explanation, as cheap as
    // a change on the links above her; 14 stands alone in its clan.
    {"WorkedExample", test_support::worked_example_input,
     "11\tDaughter\t5\tH1\t1\t1\t1\t\t\t\t0\t\tconsistent\t\n"
     "12\tDaughter\t5\tH1\t1\t1\t1\t\t\t\t0\t\tconsistent\t\n"
     "13\tDaughter\t6\tH2\t1\t1\t2\t1\t2\t\t0\t\tsample error or wrong mother\t\n"
     "14\tUnrelated\t\tH1\t1\t14\t0\t\t\t\t0\t\tconsistent\t\n"},
    // Three sisters, three haplotypes: pruning's first choice was tied
    // with both others, its second with the third. The diagnosis keeps the
    // first met haplotype for the line.
    {"ThreeWayTie", "G,1,0,0\r\nA,2,0,1,A\r\nB,3,0,1,B\r\nC,4,0,1,C\r\n",
     "2\tA\t1\tA\t1\t1\t2\t1\t2\t3,4\t0\t\tremoved: consistent\t\n"
     "3\tB\t1\tB\t1\t1\t2\t2\t1\t4\t0\t\tsample error or wrong mother\t\n"
     "4\tC\t1\tC\t1\t1\t2\t\t\t\t0\t\tsample error or wrong mother\t\n"},
    // 7 was given the wrong mother (12, daughter of 3): pruning removes
    // the two correct A sisters, and the three B records lie below the
    // broken bracket.
    {"WrongMotherMakesPruningRemoveTheCorrect",
     "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n"
     "U,10,0,7\r\nD,11,0,10,B\r\n",
     "2\tS\t1\tA\t1\t1\t3\t1\t3\t3\t0\t\tremoved: consistent\t\n"
     "3\tS\t1\tA\t1\t1\t3\t2\t3\t\t0\t\tremoved: consistent\t\n"
     "8\tD\t7\tB\t1\t1\t2\t\t\t\t0\t3..7\tbelow a broken link\t\n"
     "9\tD\t7\tB\t1\t1\t2\t\t\t\t0\t3..7\tbelow a broken link\t\n"
     "11\tD\t10\tB\t1\t1\t2\t\t\t\t0\t3..7\tbelow a broken link\t\n"},
    // A mother and daughter with B under three A sisters: both removed,
    // both below the link into the mother; the daughter's mother carries
    // her haplotype.
    {"RemovedBelowABreak",
     "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,A\r\nM,5,0,1,B\r\nD,6,0,5,B\r\n",
     "2\tS\t1\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
     "3\tS\t1\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
     "4\tS\t1\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
     "5\tM\t1\tB\t1\t1\t3\t1\t3\t6\t0\t1..5\tremoved: misplaced likely\t\n"
     "6\tD\t5\tB\t1\t1\t3\t2\t3\t\t1\t1..5\tremoved: misplaced likely\t\n"},
    // The same with 4 sampled twice: its conflicts count twice, pruning
    // removes the three correct sisters, and the diagnosis still reads
    // the B line as below the break.
    {"SampledTwice",
     "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nS,4,0,1,A\r\nM,5,0,1,B\r\nD,6,0,5,B\r\n"
     "S again,4,0,1,A\r\n",
     "2\tS\t1\tA\t1\t1\t2\t2\t2\t3,5,6\t0\t\tremoved: consistent\t\n"
     "3\tS\t1\tA\t1\t1\t2\t3\t2\t\t0\t\tremoved: consistent\t\n"
     "4\tS again\t1\tA\t2\t1\t4\t1\t4\t5,6\t0\t\tremoved: consistent\t\n"
     "5\tM\t1\tB\t1\t1\t4\t\t\t\t0\t1..5\tbelow a broken link\t\n"
     "6\tD\t5\tB\t1\t1\t4\t\t\t\t1\t1..5\tbelow a broken link\t\n"},
};

class VerdictCases : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictCases, GiveTheHandWorkedTable) {
  RunOptions options;
  options.verdicts = "verdicts.tsv";
  const MemoryRun run = run_in_memory(GetParam().pedigree, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files.at("verdicts.tsv"), header + GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(, VerdictCases, ::testing::ValuesIn(verdict_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verdicts, ATextFormGivesItsOwnIdsAndNamesWithoutSplittingARow) {
  RunOptions options;
  options.verdicts = "verdicts.tsv";
  options.form.form = InputForm::table;
  const MemoryRun run = run_in_memory(
      "id,mother,haplotype,name\nG,,,Gran\nS1,G,A,\"Sis, one\"\nS2,G,A,Sis two\n"
      "S3,G,\"B \"\"x\"\"\",Sis\tthree\n",
      options);
  EXPECT_EQ(run.exit_status, 0) << run.diagnostics;
  EXPECT_EQ(run.files.at("verdicts.tsv"),
            header +
                "S1\tSis, one\tG\tA\t1\tG\t1\t\t\t\t0\t\tconsistent\tA@3\n"
                "S2\tSis two\tG\tA\t1\tG\t1\t\t\t\t0\t\tconsistent\tA@4\n"
                "S3\tSis three\tG\tB 'x'\t1\tG\t2\t1\t2\t\t0\t\tsample error or wrong mother\tB "
                "'x'@5\n");
}

// Individuals set aside keep their rows where their first rows put them,
// first and last included; their names come with them.
TEST(Verdicts, IndividualsSetAsideStandWhereTheirFirstRowsPutThem) {
  RunOptions options;
  options.verdicts = "verdicts.tsv";
  options.form.form = InputForm::table;
  const MemoryRun run = run_in_memory(
      "id,mother,haplotype,name\nA,,H1,Ann\nB,,H1,Bea\nA,,H2,Ann\nC,B,H1,Cat\nD,B,H1,Dot\n"
      "D,B,H3,Dot\n",
      options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files.at("verdicts.tsv"),
            header +
                "A\tAnn\t\t\t0\t\t0\t\t\t\t\t\tsamples disagree\tH1@2,H2@4\n"
                "B\tBea\t\tH1\t1\tB\t0\t\t\t\t0\t\tconsistent\tH1@3\n"
                "C\tCat\tB\tH1\t1\tB\t0\t\t\t\t1\t\tconsistent\tH1@5\n"
                "D\tDot\tB\t\t0\t\t0\t\t\t\t\t\tsamples disagree\tH1@6,H3@7\n");
}

TEST(Verdicts, EveryVerdictFollowsFromTheFinding) {
  struct Case {
    std::int32_t link;
    std::int32_t sample;
    bool removed;
    std::string_view verdict;
    bool line_tie = false;
  };
  const Case cases[] = {
      {-1, -1, false, verdict_consistent},
      {-1, -1, true, verdict_removed_consistent},
      {0, -1, false, verdict_below_break},
      {0, -1, true, verdict_removed_below_break},
      {-1, 0, false, verdict_sample},
      {-1, 0, true, verdict_sample},
      {0, 1, true, verdict_sample},
      {-1, 0, false, verdict_sample_or_mother, true},
      {0, -1, true, verdict_sample_or_mother, true},
  };
  for (const Case& c : cases) {
    UnitFinding f;
    f.link = c.link;
    f.sample = c.sample;
    f.line_tie = c.line_tie;
    EXPECT_EQ(verdict_of(f, c.removed), c.verdict) << c.link << " " << c.sample << " " << c.removed;
  }
}

}  // namespace
}  // namespace matriline
