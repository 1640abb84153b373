// --breaks, --verdicts and --mutation-rate in whole runs: the default
// reports and drawing stay byte-identical, tied sample and link events show
// in both tables, the tables are refused before any report is touched, and
// the drawing marks the diagnosis' links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"

namespace matriline {
namespace {

using test_support::directory_contents;
using test_support::ProcessResult;
using test_support::run_matriline;
using test_support::ScratchDir;

// A wrong mother above three B records under an A clan, and a swapped leaf
// in another clan.
const std::string broken_link =
    "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nU,12,0,3\r\nX,7,0,12\r\nD,8,0,7,B\r\nD,9,0,7,B\r\n"
    "U,10,0,7\r\nD,11,0,10,B\r\nH,20,0,0\r\nS,21,0,20,C\r\nS,22,0,20,C\r\nS,23,0,20,D\r\n";

TEST(BreaksVerdictsRun, DefaultReportsAreTheSameWithTheTables) {
  std::vector<std::string> pedigrees = {test_support::worked_example_input, broken_link};
  fixtures::PedigreeShape shape;
  shape.error_percent = 25;
  for (std::uint32_t seed = 1; seed <= 40; ++seed)
    pedigrees.push_back(fixtures::random_pedigree(seed, shape));
  RunOptions with;
  with.breaks = "breaks.tsv";
  with.verdicts = "verdicts.tsv";
  with.mutation_rate = 0.02;
  for (const std::string& pedigree : pedigrees)
    for (bool detail : {false, true}) {
      const MemoryRun plain = run_in_memory(pedigree, test_support::with_detail(detail));
      MemoryRun tables = run_in_memory(pedigree, test_support::with_detail(detail, with));
      EXPECT_EQ(tables.exit_status, plain.exit_status);
      EXPECT_EQ(tables.diagnostics, plain.diagnostics);
      if (plain.exit_status == 0) {
        EXPECT_EQ(tables.files.count("breaks.tsv"), 1u);
        EXPECT_EQ(tables.files.count("verdicts.tsv"), 1u);
      }
      tables.files.erase("breaks.tsv");
      tables.files.erase("verdicts.tsv");
      EXPECT_EQ(tables.files, plain.files);
    }
}

// Under a model, only what conflicts is an event: labels nested in the
// mother's (H1 above H1a and H1a1) are unresolved, and only J1 is off its
// line. Exact comparison calls every other label a sample error.
TEST(BreaksVerdictsRun, UnderAModelOnlyConflictsAreEvents) {
  const std::string pedigree =
      "M,1,0,0\r\nA,2,0,1,H1\r\nB,3,0,1,H1a\r\nC,4,0,1,H1a1\r\nD,5,0,1,J1\r\nE,6,0,0,K\r\n";
  RunOptions options;
  options.breaks = "breaks.tsv";
  options.verdicts = "verdicts.tsv";
  options.model.model = CompareModel::haplogroup;
  MemoryRun r = run_in_memory(pedigree, options);
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  const std::string header =
      "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
      "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count\n";
  EXPECT_EQ(r.files["breaks.tsv"], header + "sample\t1\t\t5\t\tH1\tJ1\t3\t1\tlink:5\t\t0\n");
  EXPECT_EQ(r.files["verdicts.tsv"],
            "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\t"
            "open_at_removal\ttied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\tsamples\n"
            "2\tA\t1\tH1\t1\t1\t1\t\t\t\t0\t\tconsistent\t\n"
            "3\tB\t1\tH1a\t1\t1\t1\t\t\t\t0\t\tconsistent\t\n"
            "4\tC\t1\tH1a1\t1\t1\t1\t\t\t\t0\t\tconsistent\t\n"
            "5\tD\t1\tJ1\t1\t1\t3\t1\t3\t\t0\t\tsample error or wrong mother\t\n"
            "6\tE\t\tK\t1\t6\t0\t\t\t\t0\t\tconsistent\t\n");
  // The same study with D and E sequenced alike: no conflict is left, and
  // the nested labels are unresolved only.
  const std::string nested = "M,1,0,0\r\nA,2,0,1,H1\r\nB,3,0,1,H1a\r\n";
  r = run_in_memory(nested, options);
  EXPECT_EQ(r.files["breaks.tsv"], header);
  EXPECT_NE(r.files["verdicts.tsv"].find("\tunresolved only\t\n"), std::string::npos)
      << r.files["verdicts.tsv"];
}

// Where a sample event and a link event on the individual's line explain a
// clan at equal cost, both tables say so. Clan 1: 4's B and her daughter
// 5's B under an A line, her other daughter 6 A: two samples, or the link
// into 4 and 6's sample (or link). Clan 20: a mother's B against her two A
// daughters is her sample alone. Clan 30: the line A, B and X tie at the
// top; with A, the link into 31 explains 32 and 33, and with X, their own
// samples (or links) do instead.
TEST(BreaksVerdictsRun, TiedSampleAndLinkEventsSaySo) {
  const std::string pedigree =
      "G,1,0,0\r\nS,2,0,1,A\r\nS,3,0,1,A\r\nM,4,0,1,B\r\nD,5,0,4,B\r\nD,6,0,4,A\r\n"
      "H,20,0,0\r\nS,21,0,20,A\r\nM,22,0,20,B\r\nD,23,0,22,A\r\nD,24,0,22,A\r\n"
      "R,30,0,0\r\nW,31,0,30\r\nD,32,0,31,B\r\nD,33,0,31,B\r\nD,34,0,31,X\r\nA,35,0,30,A\r\n"
      "X,36,0,30,X\r\n";
  RunOptions options;
  options.breaks = "breaks.tsv";
  options.verdicts = "verdicts.tsv";
  MemoryRun r = run_in_memory(pedigree, options);
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  EXPECT_EQ(r.files["breaks.tsv"],
            "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
            "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count\n"
            "sample\t1\t\t4\t\tA\tB\t2\t3\tlink:4,link:6,6\t22,32,33\t3\n"
            "sample\t1\t\t5\t\tA\tB\t4\t1\tlink:4,link:5,link:6,6\t22,32,33\t3\n"
            "sample\t20\t\t22\t\tA\tB\t1\t3\t\t\t\n"
            "link\t30\t30\t31\t1\tA\tB\t2\t3\tlink:32,32,link:33,33,link:35,35,link:36\t4,22,5\t3\n"
            "sample\t30\t\t34\t\tB\tX\t4\t1\tlink:32,32,link:33,33,link:34,link:35,35\t36\t1\n"
            "sample\t30\t\t36\t\tA\tX\t4\t1\tlink:32,32,link:33,33,link:35,35,link:36\t34\t1\n");
  EXPECT_EQ(r.files["verdicts.tsv"],
            "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\t"
            "open_at_removal\ttied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\tsamples\n"
            "2\tS\t1\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
            "3\tS\t1\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
            "4\tM\t1\tB\t1\t1\t3\t2\t3\t5,22\t0\t\tsample error or wrong mother\t\n"
            "5\tD\t4\tB\t1\t1\t3\t3\t3\t22\t1\t\tsample error or wrong mother\t\n"
            "6\tD\t4\tA\t1\t1\t2\t\t\t\t0\t\tconsistent\t\n"
            "21\tS\t20\tA\t1\t20\t1\t\t\t\t0\t\tconsistent\t\n"
            "22\tM\t20\tB\t1\t20\t3\t4\t3\t\t0\t\tsample error likely\t\n"
            "23\tD\t22\tA\t1\t20\t1\t\t\t\t0\t\tconsistent\t\n"
            "24\tD\t22\tA\t1\t20\t1\t\t\t\t0\t\tconsistent\t\n"
            "32\tD\t31\tB\t1\t30\t3\t5\t2\t33,34,36\t0\t30..31\tsample error or wrong mother\t\n"
            "33\tD\t31\tB\t1\t30\t3\t6\t2\t\t0\t30..31\tsample error or wrong mother\t\n"
            "34\tD\t31\tX\t1\t30\t3\t\t\t\t0\t30..31\tsample error or wrong mother\t\n"
            "35\tA\t30\tA\t1\t30\t4\t1\t4\t\t0\t\tremoved: consistent\t\n"
            "36\tX\t30\tX\t1\t30\t3\t\t\t\t0\t\tsample error or wrong mother\t\n");
}

// The verdicts (ties included) and the breaks are the same whatever
// main_output.txt lists, under exact comparison and under a model.
TEST(BreaksVerdictsRun, TheSameTablesUnderEveryPairListing) {
  std::vector<std::string> pedigrees = {test_support::worked_example_input, broken_link};
  fixtures::PedigreeShape shape;
  shape.error_percent = 25;
  for (std::uint32_t seed = 1; seed <= 40; ++seed)
    pedigrees.push_back(fixtures::random_pedigree(seed, shape));
  for (const std::string& pedigree : pedigrees)
    for (CompareModel model : {CompareModel::exact, CompareModel::haplogroup}) {
      RunOptions options;
      options.breaks = "breaks.tsv";
      options.verdicts = "verdicts.tsv";
      options.model.model = model;
      MemoryRun all = run_in_memory(pedigree, options);
      for (PairListing listing : {PairListing::conflicts, PairListing::none}) {
        options.pairs = listing;
        MemoryRun other = run_in_memory(pedigree, options);
        EXPECT_EQ(other.files["breaks.tsv"], all.files["breaks.tsv"]);
        EXPECT_EQ(other.files["verdicts.tsv"], all.files["verdicts.tsv"]);
      }
    }
}

TEST(BreaksVerdictsRun, TablesAreWrittenBesideTheReports) {
  ScratchDir dir;
  dir.write("p.txt", broken_link);
  const ProcessResult r = run_matriline(
      {"--breaks", "b.tsv", "--verdicts=v.tsv", "--mutation-rate", "0.01", "p.txt"}, dir.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto files = directory_contents(dir.path());
  EXPECT_EQ(files["b.tsv"],
            "kind\tclan\tabove\tbelow\ttransmissions\tupper_haplotype\tlower_haplotype\t"
            "sequenced_above\tsequenced_below\talternatives\tcandidate_mothers\tcandidate_count\t"
            "expected_mutations\n"
            "link\t1\t3\t7\t2\tA\tB\t2\t3\t\t\t0\t0.02\n"
            "sample\t20\t\t23\t\tC\tD\t2\t1\tlink:23\t\t0\t\n");
  EXPECT_EQ(files["v.tsv"].substr(0, files["v.tsv"].find('\n')),
            "id\tname\tmother\thaplotype\trecords\tclan\tconflicts\tremoval_rank\t"
            "open_at_removal\ttied_with\tequal_haplotype_ancestors\tbreak_above\tverdict\t"
            "samples");
  EXPECT_NE(files["v.tsv"].find("\n23\tS\t20\tD\t1\t20\t2\t"), std::string::npos);
  EXPECT_EQ(files.count("Table1.txt"), 1u);
}

TEST(BreaksVerdictsRun, TheDrawingMarksTheBreaksOnlyWithBreaks) {
  ScratchDir dir;
  dir.write("p.txt", broken_link);
  ASSERT_EQ(run_matriline({"--graph", "plain.dot", "p.txt"}, dir.path()).exit_status, 0);
  ASSERT_EQ(run_matriline({"--graph", "verdicts.dot", "--verdicts", "v.tsv", "p.txt"}, dir.path())
                .exit_status,
            0);
  ASSERT_EQ(run_matriline({"--graph", "breaks.dot", "--breaks", "b.tsv", "p.txt"}, dir.path())
                .exit_status,
            0);
  auto files = directory_contents(dir.path());
  EXPECT_EQ(files["verdicts.dot"], files["plain.dot"]);
  EXPECT_EQ(files["plain.dot"].find("break"), std::string::npos);
  // The bracket 3 -> 12 -> 7: both its links are drawn as edges.
  const std::string& dot = files["breaks.dot"];
  EXPECT_NE(dot.find("u4 -> u5 [label=\"break\", color=\"#d62728\", fontcolor=\"#d62728\"];"),
            std::string::npos)
      << dot;
  EXPECT_NE(dot.find("u3 -> u4 [label=\"break\", color=\"#d62728\", fontcolor=\"#d62728\"];"),
            std::string::npos)
      << dot;
  // Nothing else differs but the labels and the legend's line on them.
  std::string stripped = dot;
  for (const std::string& mark :
       {std::string(" [label=\"break\", color=\"#d62728\", fontcolor=\"#d62728\"]"),
        std::string("red edge \\\"break\\\": the haplotype changes on one of the links of a "
                    "bracket of the diagnosis (--breaks)\\l")})
    for (std::size_t at; (at = stripped.find(mark)) != std::string::npos;)
      stripped.erase(at, mark.size());
  EXPECT_EQ(stripped, files["plain.dot"]);
}

TEST(BreaksVerdictsRun, ATableThatCannotBeWrittenStopsTheRunBeforeTheReports) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--breaks", "no/b.tsv"},
       "matriline: cannot write \"no/b.tsv\": No such file or directory; no report was written\n"},
      {{"--verdicts", "no/v.tsv"},
       "matriline: cannot write \"no/v.tsv\": No such file or directory; no report was written\n"},
      {{"--breaks", "Table1.txt"},
       "matriline: cannot write \"Table1.txt\": it is one of the reports of this run; no report "
       "was written\n"},
      {{"--verdicts", "p.txt"},
       "matriline: cannot write \"p.txt\": it is the pedigree file being read; no report was "
       "written\n"},
      {{"--breaks", "t.tsv", "--verdicts", "t.tsv"},
       "matriline: cannot write \"t.tsv\": --breaks writes it too; no report was written\n"},
      {{"--verdicts", "d.dot", "--graph", "d.dot"},
       "matriline: cannot write \"d.dot\": --graph writes it too; no report was written\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("p.txt", broken_link);
    dir.write("Table1.txt", "earlier");
    std::vector<std::string> args = c.args;
    args.push_back("p.txt");
    const ProcessResult r = run_matriline(args, dir.path());
    EXPECT_EQ(r.exit_status, 1) << c.args[1];
    EXPECT_EQ(directory_contents(dir.path()).size(), 2u) << c.args[1];
    EXPECT_EQ(r.err, c.message);
    auto files = directory_contents(dir.path());
    EXPECT_EQ(files.count("main_output.txt"), 0u) << c.args[1];
    EXPECT_EQ(files["p.txt"], broken_link);
    EXPECT_EQ(files["Table1.txt"], "earlier");
  }
}

// A table whose writing fails is named where it fails; it is written before
// the drawing, so no drawing is made, and the reports are complete.
TEST(BreaksVerdictsRun, ATableThatFailsToBeWrittenEndsTheRunBeforeTheDrawing) {
  for (const char* table : {"--breaks", "--verdicts"}) {
    ScratchDir plain, failing;
    plain.write("p.txt", broken_link);
    failing.write("p.txt", broken_link);
    ASSERT_EQ(run_matriline({"p.txt"}, plain.path()).exit_status, 0);
    const ProcessResult r =
        run_matriline({table, "/dev/full", "--graph", "g.dot", "p.txt"}, failing.path());
    EXPECT_EQ(r.exit_status, 1) << table;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "matriline: cannot write \"/dev/full\": No space left on device\n");
    EXPECT_EQ(directory_contents(failing.path()), directory_contents(plain.path())) << table;
  }
}

TEST(BreaksVerdictsRun, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"--mutation-rate", "0.01"}, "matriline: --mutation-rate applies to --breaks"},
      {{"--breaks", "b.tsv", "--mutation-rate", "x"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"x\""},
      {{"--breaks", "b.tsv", "--mutation-rate=-1"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"-1\""},
      {{"--breaks", "b.tsv", "--mutation-rate", "nan"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"nan\""},
      {{"--breaks"}, "matriline: --breaks needs a file name"},
      {{"--verdicts="}, "matriline: --verdicts needs a file name"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const ProcessResult r = run_matriline(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 2) << c.first_line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_TRUE(directory_contents(dir.path()).empty());
  }
}

}  // namespace
}  // namespace matriline
