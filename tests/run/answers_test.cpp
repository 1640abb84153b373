// --lineages, --plan and --plan-size in whole runs: the default reports stay
// byte-identical beside them, they are the same under every pair listing
// and whatever other tables are asked for, they name individuals by their
// records, and their options are checked.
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

// Gives the 41 inputs that the first two tests loop over: the worked example, then one random
// pedigree for each seed from 1 to 40. The shape is the same for all of them, so only the seed
// tells one random pedigree from another.
std::vector<std::string> pedigrees() {
  std::vector<std::string> all = {test_support::worked_example_input};
  fixtures::PedigreeShape shape;
  shape.error_percent = 25;
  shape.sequenced_percent = 35;
  for (std::uint32_t seed = 1; seed <= 40; ++seed)
    all.push_back(fixtures::random_pedigree(seed, shape));
  return all;
}

// Runs each pedigree twice, without and with the two tables, and compares exit status, diagnostics
// and files. The tables are taken out of the second run's files first, so any other added, missing
// or changed file fails the test.
TEST(AnswersRun, DefaultReportsAreTheSameBesideTheAnswers) {
  RunOptions with;
  with.lineages = "lineages.tsv";
  with.plan = "plan.tsv";
  for (const std::string& pedigree : pedigrees()) {
    const MemoryRun plain = run_in_memory(pedigree, {});
    MemoryRun answers = run_in_memory(pedigree, with);
    EXPECT_EQ(answers.exit_status, plain.exit_status);
    EXPECT_EQ(answers.diagnostics, plain.diagnostics);
    // The tables are required only of a run that succeeds. For one that fails, the erasures below
    // do nothing if the tables are absent, and the remaining files must still match.
    if (plain.exit_status == 0) {
      EXPECT_EQ(answers.files.count("lineages.tsv"), 1u);
      EXPECT_EQ(answers.files.count("plan.tsv"), 1u);
    }
    answers.files.erase("lineages.tsv");
    answers.files.erase("plan.tsv");
    EXPECT_EQ(answers.files, plain.files);
  }
}

// Each pedigree is run six times under each model: once as the baseline with the default pair
// listing, once with the plan alone, and then under two other listings, each with and without the
// further tables.
TEST(AnswersRun, TheSameUnderEveryPairListingAndBesideOtherTables) {
  for (const std::string& pedigree : pedigrees())
    for (CompareModel model : {CompareModel::exact, CompareModel::haplogroup}) {
      RunOptions options;
      options.lineages = "lineages.tsv";
      options.plan = "plan.tsv";
      options.plan_size = 5;
      options.model.model = model;
      MemoryRun all = run_in_memory(pedigree, options);
      RunOptions plan_only = options;
      // An empty file name leaves the table unasked for, so this run shows that the plan does not
      // depend on the lineages being written.
      plan_only.lineages.clear();
      EXPECT_EQ(run_in_memory(pedigree, plan_only).files["plan.tsv"], all.files["plan.tsv"]);
      RunOptions others = options;
      others.breaks = "breaks.tsv";
      others.verdicts = "verdicts.tsv";
      others.summary = "summary.json";
      for (PairListing listing : {PairListing::conflicts, PairListing::none}) {
        // The listing is set through pointers, in the option sets themselves. The baseline and the
        // plan-only run are already done by then, so they keep the default listing.
        for (RunOptions* o : {&options, &others}) {
          o->pairs = listing;
          MemoryRun other = run_in_memory(pedigree, *o);
          EXPECT_EQ(other.files["lineages.tsv"], all.files["lineages.tsv"]);
          EXPECT_EQ(other.files["plan.tsv"], all.files["plan.tsv"]);
        }
      }
    }
}

// The worked example: 13's sample against her line, or the link above her,
// so the line at 13 is H1 or H2; the names come from the records.
TEST(AnswersRun, WorkedExampleNamesEveryIndividual) {
  RunOptions options;
  options.lineages = "lineages.tsv";
  options.plan = "plan.tsv";
  MemoryRun r = run_in_memory(test_support::worked_example_input, options);
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  const std::string& lineages = r.files["lineages.tsv"];
  EXPECT_EQ(lineages.substr(0, lineages.find('\n')),
            "id\tname\tmother\tclan\tobserved\tinferred\tcertainty\tlineage");
  // The newline before and the tab after tie the match to the whole id column: neither an id such
  // as 113 nor a 13 in the mother column would satisfy it.
  EXPECT_NE(lineages.find("\n13\t"), std::string::npos);
  EXPECT_EQ(lineages.find('\r'), std::string::npos);
  EXPECT_EQ(r.files["plan.tsv"].substr(0, r.files["plan.tsv"].find('\n')),
            "rank\tid\tname\tlinks_tested\tbrackets_narrowed\treason");
}

// A table keeps its names with the records; an individual named only as a
// mother has none.
TEST(AnswersRun, ATableGivesItsNames) {
  RunOptions options;
  options.form.form = InputForm::table;
  options.lineages = "lineages.tsv";
  MemoryRun r = run_in_memory("id;name;mother;haplotype\nA2;Cora;A1;H1\nA3;Dora;A1;H2\n", options);
  ASSERT_EQ(r.exit_status, 0) << r.diagnostics;
  // Rows follow first mention: A2's record names A1 as mother before A3 is read, so A1 comes
  // second. She has no record, hence the empty name, mother and observed fields, and her
  // daughters' differing H1 and H2 leave her ambiguous between the two.
  EXPECT_EQ(r.files["lineages.tsv"],
            "id\tname\tmother\tclan\tobserved\tinferred\tcertainty\tlineage\n"
            "A2\tCora\tA1\tA1\tH1\tH1,H2\tobserved\t1\n"
            "A1\t\t\tA1\t\tH1,H2\tambiguous\t1\n"
            "A3\tDora\tA1\tA1\tH2\tH1,H2\tobserved\t1\n");
}

TEST(AnswersRun, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // No case names a pedigree, so the complaint about the option has to come first. "20,2" is two
  // numbers but has MIN above MAX, and "--plan=" with nothing after the sign is refused like a
  // missing value.
  const std::vector<Case> cases = {
      {{"--plan-size", "5"}, "matriline: --plan-size applies to --plan"},
      {{"--plan", "p.tsv", "--plan-size", "0"},
       "matriline: --plan-size needs a number from 1, not \"0\""},
      {{"--plan", "p.tsv", "--plan-size", "x"},
       "matriline: --plan-size needs a number from 1, not \"x\""},
      {{"--parent-age", "2,20"}, "matriline: --parent-age applies to --breaks"},
      {{"--breaks", "b.tsv", "--parent-age", "20"},
       "matriline: --parent-age needs two numbers of years, MIN,MAX with MIN at most MAX, not "
       "\"20\""},
      {{"--breaks", "b.tsv", "--parent-age", "20,2"},
       "matriline: --parent-age needs two numbers of years, MIN,MAX with MIN at most MAX, not "
       "\"20,2\""},
      {{"--lineages"}, "matriline: --lineages needs a file name"},
      {{"--plan="}, "matriline: --plan needs a file name"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const ProcessResult r = run_matriline(c.args, dir.path());
    EXPECT_EQ(r.exit_status, 2) << c.first_line;
    // Only the first line of standard error is compared; whatever follows it is left open.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    // A refused command line must leave nothing behind, not even an empty p.tsv or b.tsv.
    EXPECT_TRUE(directory_contents(dir.path()).empty());
  }
}

}  // namespace
}  // namespace matriline
