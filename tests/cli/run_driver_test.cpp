// The program as a user runs it: input choice, start-up messages, report files and options.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/option_table.hpp"
#include "model/diagnostics.hpp"
#include "support/fixtures.hpp"
#include "support/process.hpp"

namespace matriline {
namespace {

using test_support::directory_contents;
using test_support::main_output_header;
using test_support::ProcessResult;
using test_support::run_matriline;
using test_support::ScratchDir;
using Files = std::map<std::string, std::string>;

// Two sisters, daughters of 5, whose haplotypes differ: one ERROR pair, 11 is
// removed, and no ancestor of 11 carries H1.
const std::string sisters = "L,11,0,5,H1\r\nL,12,0,5,H2\r\n";

// Keys are file names and values whole contents, the form directory_contents returns, so one map
// comparison checks names and bytes together. The conflict shows in several places that must
// agree: the pair row ends in 0,ERROR, the line below counts 1 error, and Table1.txt and
// Table2.txt both name unit 11 with 1 conflict. misplaced_branches.txt is listed with no bytes
// because the file must exist even when there is nothing to put in it.
const Files sisters_reports = {
    {"main_output.txt", main_output_header +
                            "11,12,1,5,2,H1,H2,0,ERROR\r\n"
                            "\r\n"
                            "1 errors in 1 common ancestors out of 2 x 2 total cases with "
                            "haplotypes\r\n"
                            "maximal_conflict_count=1  found for unit=11  \r\n"
                            "INFORMATIVE_UNITS_COUNT = 2  total_conflict_units_count=2\r\n"
                            "actual number of conflicting or misplaced units=1\r\n"
                            "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
                            "there are 0 misplaced units in 0 branches\r\n"},
    {"misplaced_branches.txt", ""},
    {"Table1.txt", "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n11, H1  \t1\r\n"},
    {"Table2.txt",
     "No. of individuals in pedigree\t\t\t\t2\r\n"
     "No. of individuals with sequenced haplotype\t\t2\r\n"
     "No. of pairwise mismatches\t\t\t\t\t1\r\n"
     "Maximal no. of conflicts/individual\t\t\t\t1 / 11\r\n"
     "No. of informative individuals\t\t\t\t2\r\n"
     "No. of individuals participating in conflicts\t\t2\r\n"
     "No. of conflicting or misplaced individuals\t\t1\r\n"
     "Pruned no. of conflicting individuals\t\t\t1\r\n"
     "------------------------------------------------------------------\r\n"
     "HC index = 50.000000, IC index = 50.000000, MISPLACED index = 0.000000\r\n"},
};

// What --detail adds to the map above for the same input. The one conflict is seen from both sides
// here: conflicting_all.txt counts it for 11 and for 12, and the matrix lists 11:12 and 12:11,
// while Table1.txt holds just the removed 11. The row in error_records.txt is the ERROR row of
// main_output.txt byte for byte.
const Files sisters_detail_reports = {
    {"informative_list.txt", "11\r\n12\r\n"},
    {"conflicting_all.txt", "ID;   number of conflicts\r\n\r\n11;  1\r\n12;  1\r\n"},
    {"error_records.txt", "11,12,1,5,2,H1,H2,0,ERROR\r\n"},
    {"explicit_matrix_of_conflicts.txt", "11:12,\r\n12:11,\r\n"},
};

// Two sisters who agree: no conflict, so nothing is removed and
// misplaced_branches.txt gets no byte.
const std::string agreeing_sisters = "L,11,0,5,H1\r\nL,12,0,5,H1\r\n";

// With equal haplotypes the pair row stays but ends in 1 with no ERROR field, where the
// conflicting sisters give 0,ERROR. With no conflict there is no unit to report, so the maximum
// reads 0 for unit 0, in main_output.txt and as "0 / 0" in Table2.txt. Table1.txt keeps its
// heading and blank line and has no rows.
const Files agreeing_sisters_reports = {
    {"main_output.txt", main_output_header +
                            "11,12,1,5,2,H1,H1,1\r\n"
                            "\r\n"
                            "0 errors in 1 common ancestors out of 2 x 2 total cases with "
                            "haplotypes\r\n"
                            "maximal_conflict_count=0  found for unit=0  \r\n"
                            "INFORMATIVE_UNITS_COUNT = 2  total_conflict_units_count=0\r\n"
                            "actual number of conflicting or misplaced units=0\r\n"
                            "PRUNED NUMBER OF CONFLICTING UNITS = 0\r\n"
                            "there are 0 misplaced units in 0 branches\r\n"},
    {"misplaced_branches.txt", ""},
    {"Table1.txt", "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n"},
    {"Table2.txt",
     "No. of individuals in pedigree\t\t\t\t2\r\n"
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

// What an earlier run might have left behind, under every report name.
Files earlier_reports(bool with_main, bool with_detail) {
  // The names are taken from the expected maps, so a report added to those maps is seeded here too
  // without a second list to maintain. The two flags choose the four standard reports and the four
  // of --detail independently.
  Files files;
  // The long text matters for reports that come out short. For Table1.txt the old content is 73
  // bytes, while the agreeing sisters leave a heading of 55, so a run that wrote over the file
  // without emptying it first would leave the last 18 bytes standing and the comparison would
  // fail.
  if (with_main)
    for (const auto& [name, bytes] : sisters_reports)
      files[name] = "earlier " + name + " that is longer than anything this run writes into it\r\n";
  // These need no padding: for the agreeing sisters two of the detail reports end with no bytes,
  // so any old text left in them shows.
  if (with_detail)
    for (const auto& [name, bytes] : sisters_detail_reports)
      files[name] = "earlier " + name + "\r\n";
  return files;
}

// Call it before taking a snapshot or starting the program, since it stands for what was already
// in the directory. The names hold no directory part, so the files land at the top of the scratch
// directory.
void seed(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
}

// Takes the first map by value, so the shared constants passed in are copied and stay as they are
// for later tests. Where both maps have a name, the content from the second wins; the callers here
// combine maps with different names, so nothing is hidden by that.
Files merged(Files a, const Files& b) {
  for (const auto& [name, bytes] : b) a[name] = bytes;
  return a;
}

// For runs that must be silent as well as successful: a single warning on standard error fails it,
// so a test that expects warnings checks the fields itself. The checks are EXPECT, not ASSERT, so
// a failed run still goes on to the caller's file comparison and shows what was written.
void expect_normal_end(const ProcessResult& r) {
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------- input that cannot be opened

struct UnopenableInput {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  std::vector<std::string> args;
  // The whole of standard output. The message for an input that cannot be opened goes there and
  // not to standard error, which the test requires to be empty.
  std::string expected_out;
  // True puts old reports in place first, so the test shows that they survive; false shows that a
  // failed run creates none.
  bool seed_earlier_reports;
  // It stands last and has a default, so a case may leave it out; DefaultInputIsADirectory is the
  // one that sets it.
  const char* cwd = "";  // subdirectory to run in
};

// GoogleTest finds this overload through the type's namespace and uses it when it prints a
// parameter. Without it a failure would show the struct as raw bytes. It has to stay in the same
// namespace as UnopenableInput.
void PrintTo(const UnopenableInput& c, std::ostream* os) {
  *os << c.name;
}

// Carries nothing but the parameter type. The scratch directory is made in the test body, so the
// cases share no files and may run in any order.
class UnopenableInputTest : public ::testing::TestWithParam<UnopenableInput> {};

// The order is fixed: build the directory, take the snapshots, run, then compare. An input that
// does not open must end the run with status 1 before a report is created or emptied, so the
// snapshots must match exactly, including any old reports.
TEST_P(UnopenableInputTest, PrintsTheMessageAndTouchesNoFile) {
  const UnopenableInput& c = GetParam();
  ScratchDir dir;
  // Made in each case, also where the case does not name it, so that the fixed comparisons at the
  // end hold for the whole list.
  dir.make_dir("data");                // an existing directory, also used as a wrong input
  // A directory with the default input's name. Run from pdg_dir, the program finds something
  // called pdg_in.txt that exists but cannot be read as a file, and must give the same message as
  // for a missing one.
  dir.make_dir("pdg_dir/pdg_in.txt");  // where the default input is a directory
  // A pedigree that would run normally. In FirstOfTwoArgumentsMissing it is the second argument,
  // so a program that fell back on it would end with status 0 and write reports.
  dir.write("data/other.txt", sisters);
  if (c.seed_earlier_reports) seed(dir, earlier_reports(true, true));
  const Files before = directory_contents(dir.path());
  // directory_contents shows a subdirectory as the single entry "<dir>" and not what is in it, so
  // a report written beside the input would go unseen in the snapshot of the top directory. data
  // therefore gets its own.
  const Files data_before = directory_contents(dir.path() / "data");

  const ProcessResult r = run_matriline(c.args, dir.path() / c.cwd);

  EXPECT_TRUE(r.exited);
  // 1 is a run that ended early; 2 is kept for a wrong command line, so a bad path must not be
  // reported as a usage error.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(directory_contents(dir.path()), before);
  EXPECT_EQ(directory_contents(dir.path() / "data"), data_before);
  // Compared with a literal and not with a snapshot, since its content is the same in each case:
  // the directory posing as the default input, and no report next to it, even in the case that
  // runs there.
  EXPECT_EQ(directory_contents(dir.path() / "pdg_dir"), Files({{"pdg_in.txt", "<dir>"}}));
}

// A directory given as input gets the same "doesn't exist" message as a missing path, and the path
// is echoed byte for byte, so "data/" keeps its slash. The lambda at the end replaces GoogleTest's
// running numbers with the case's own name, which lets a single case be chosen by a filter.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnopenableInputTest,
    ::testing::Values(
        UnopenableInput{"NoArgumentNoDefaultInput", {}, "pdg_in.txt doesn't exist\n", false},
        UnopenableInput{"NoArgumentEarlierReportsKept", {}, "pdg_in.txt doesn't exist\n", true},
        UnopenableInput{
            "DefaultInputIsADirectory", {}, "pdg_in.txt doesn't exist\n", false, "pdg_dir"},
        UnopenableInput{"MissingFileInAnotherDirectory",
                        {"data/missing.txt"},
                        "data/missing.txt doesn't exist\n",
                        true},
        // The path is printed as given, not tidied.
        UnopenableInput{"PathThroughMissingDirectory",
                        {"./nowhere/../data//missing.txt"},
                        "./nowhere/../data//missing.txt doesn't exist\n",
                        false},
        UnopenableInput{"ArgumentIsADirectory", {"data"}, "data doesn't exist\n", true},
        UnopenableInput{"ArgumentIsADirectoryWithSlash", {"data/"}, "data/ doesn't exist\n", false},
        // Only the first argument counts, even when the second would open.
        UnopenableInput{"FirstOfTwoArgumentsMissing",
                        {"missing.txt", "data/other.txt"},
                        "missing.txt doesn't exist\n",
                        true},
        UnopenableInput{
            "PathAfterDoubleDash", {"--", "-missing.txt"}, "-missing.txt doesn't exist\n", false}),
    [](const ::testing::TestParamInfo<UnopenableInput>& info) { return info.param.name; });

// ---------------------------------------------------------------- the file set

TEST(RunDriverFiles, DetailOffCreatesTheFourReportsAndLeavesEarlierDetailFiles) {
  // Old detail reports are in place while the run leaves --detail off. They must come through
  // untouched, so the expected directory is the four new reports, the old detail files and the
  // input. As the whole directory is compared, one extra file is a failure too.
  ScratchDir dir;
  dir.write("pdg_in.txt", sisters);
  const Files earlier_detail = earlier_reports(false, true);
  seed(dir, earlier_detail);

  const ProcessResult r = run_matriline({}, dir.path());

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(dir.path()),
            merged(merged(sisters_reports, earlier_detail), {{"pdg_in.txt", sisters}}));
}

TEST(RunDriverFiles, DetailOnCreatesAllEightReports) {
  // Starts from a directory that holds the input alone, so the eight reports found afterwards were
  // all created by this run.
  ScratchDir dir;
  dir.write("pdg_in.txt", sisters);

  const ProcessResult r = run_matriline({"--detail"}, dir.path());

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(dir.path()),
            merged(merged(sisters_reports, sisters_detail_reports), {{"pdg_in.txt", sisters}}));
}

TEST(RunDriverFiles, DetailOnEmptiesAndRewritesEarlierDetailFiles) {
  // The agreeing sisters are used because they make the detail reports short. error_records.txt
  // and explicit_matrix_of_conflicts.txt must end with no bytes, which happens only if the run
  // empties files it has nothing to write to.
  ScratchDir dir;
  dir.write("pdg_in.txt", agreeing_sisters);
  seed(dir, earlier_reports(true, true));

  const ProcessResult r = run_matriline({"--detail"}, dir.path());

  expect_normal_end(r);
  // Without a conflict only the header of conflicting_all.txt and the
  // informative sisters remain.
  const Files detail = {{"informative_list.txt", "11\r\n12\r\n"},
                        {"conflicting_all.txt", "ID;   number of conflicts\r\n\r\n"},
                        {"error_records.txt", ""},
                        {"explicit_matrix_of_conflicts.txt", ""}};
  EXPECT_EQ(directory_contents(dir.path()),
            merged(merged(agreeing_sisters_reports, detail), {{"pdg_in.txt", agreeing_sisters}}));
}

// misplaced_branches.txt and Table1.txt get less than before, or nothing:
// they are emptied first, not overwritten in place.
TEST(RunDriverFiles, ExistingReportsAreEmptiedAndWrittenAnew) {
  // The same check for the four standard reports, without --detail. The conflicting sisters would
  // be weaker here, since their Table1.txt has a row more.
  ScratchDir dir;
  dir.write("pdg_in.txt", agreeing_sisters);
  seed(dir, earlier_reports(true, false));

  const ProcessResult r = run_matriline({}, dir.path());

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(dir.path()),
            merged(agreeing_sisters_reports, {{"pdg_in.txt", agreeing_sisters}}));
}

TEST(RunDriverFiles, InputElsewhereReportsInTheCurrentDirectory) {
  // Input and working directory are siblings, so the reports could land in the wrong one. The two
  // comparisons settle it: work holds the reports and nothing else, and data still holds just the
  // pedigree.
  ScratchDir dir;
  dir.write("data/family.txt", sisters);
  const auto work = dir.make_dir("work");

  const ProcessResult r = run_matriline({"../data/family.txt"}, work);

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(work), sisters_reports);
  EXPECT_EQ(directory_contents(dir.path() / "data"), Files({{"family.txt", sisters}}));
}

TEST(RunDriverFiles, AbsoluteInputPathReportsInTheCurrentDirectory) {
  // Like the relative case, but with a path that does not depend on the working directory, so the
  // place of the reports cannot come from the input's path by accident.
  ScratchDir dir;
  dir.write("data/family.txt", sisters);
  const auto work = dir.make_dir("work");

  const ProcessResult r = run_matriline({(dir.path() / "data/family.txt").string()}, work);

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(work), sisters_reports);
}

TEST(RunDriverFiles, OutputDirReceivesTheReports) {
  // Two spellings of the same request: the value as its own argument and attached with "=", with
  // and without a trailing slash, and the options in either order. Both passes use one directory,
  // so the second also replaces the reports of the first.
  ScratchDir dir;
  dir.write("pdg_in.txt", sisters);
  const auto out = dir.make_dir("out");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--output-dir", "out", "--detail"},
        std::vector<std::string>{"--detail", "--output-dir=out/", "pdg_in.txt"}}) {
    // Element 1 is "out" in the first list and "--output-dir=out/" in the second, which is enough
    // to tell the passes apart in a failure.
    SCOPED_TRACE(args[1]);
    const ProcessResult r = run_matriline(args, dir.path());
    expect_normal_end(r);
    EXPECT_EQ(directory_contents(out), merged(sisters_reports, sisters_detail_reports));
    // The current directory must gain nothing: reports belong in out alone, which appears here as
    // "<dir>" because its content is compared on the line above.
    EXPECT_EQ(directory_contents(dir.path()), Files({{"pdg_in.txt", sisters}, {"out", "<dir>"}}));
  }
}

TEST(RunDriverFiles, SecondArgumentIsIgnored) {
  // The second file holds the agreeing sisters, so a program that read it would report 0 errors
  // and not match sisters_reports. The second pass names a file that does not exist, which shows
  // that an extra argument is not even tested for existence.
  ScratchDir dir;
  dir.write("first.txt", sisters);
  dir.write("second.txt", agreeing_sisters);

  for (const char* second : {"second.txt", "missing.txt"}) {
    SCOPED_TRACE(second);
    const ProcessResult r = run_matriline({"first.txt", second}, dir.path());
    expect_normal_end(r);
    EXPECT_EQ(directory_contents(dir.path()),
              merged(sisters_reports, {{"first.txt", sisters}, {"second.txt", agreeing_sisters}}));
  }
}

TEST(RunDriverFiles, DoubleDashLetsAPathBeginWithADash) {
  // Without "--" a name that begins with a dash is taken for an option and refused with status 2,
  // as "-x" and "-detail" are in the usage error cases.
  ScratchDir dir;
  dir.write("-family.txt", sisters);

  const ProcessResult r = run_matriline({"--", "-family.txt"}, dir.path());

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(dir.path()), merged(sisters_reports, {{"-family.txt", sisters}}));
}

TEST(RunDriverFiles, EmptyInputIsNoError) {
  // A file of no bytes can be opened, so it is a pedigree without records and not a missing input:
  // status 0, no message, and the four reports still written with their empty-pedigree content.
  ScratchDir dir;
  dir.write("pdg_in.txt", "");

  const ProcessResult r = run_matriline({}, dir.path());

  expect_normal_end(r);
  EXPECT_EQ(directory_contents(dir.path()),
            merged(test_support::empty_pedigree_reports(), {{"pdg_in.txt", ""}}));
}

// Reader warnings reach standard error of the real program and leave the
// exit status at 0: the run itself completes.
TEST(RunDriverFiles, ReaderWarningsGoToStandardError) {
  // Four lines, two of them faulty. The second has x where the ID should be, so it is skipped and
  // named by its number, 2. The last has no CR: after the final CR come an LF and "L,13,0,5", and
  // the message counts the 8 bytes of the text without that LF. What is left is the two sisters,
  // so their reports are expected again with one figure changed.
  ScratchDir dir;
  dir.write("family.txt", "L,11,0,5,H1\r\nL,x,0,5,H1\r\nL,12,0,5,H2\r\nL,13,0,5");

  const ProcessResult r = run_matriline({"family.txt"}, dir.path());

  // Checked field by field, because expect_normal_end requires standard error to be empty.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "matriline: record 2: the ID field does not begin with an integer; record skipped\n"
            "matriline: \"family.txt\": 8 bytes after the last CR dropped: the last record does "
            "not end with CR\n");
  Files expected = sisters_reports;
  expected["family.txt"] = "L,11,0,5,H1\r\nL,x,0,5,H1\r\nL,12,0,5,H2\r\nL,13,0,5";
  // The skipped record still counts as a record read.
  const std::string two = "No. of individuals in pedigree\t\t\t\t2\r\n";
  // Records 1 to 3 end in CR and are counted, the skipped one among them; the unfinished fourth is
  // not, hence 3 and not 4.
  const std::string three = "No. of individuals in pedigree\t\t\t\t3\r\n";
  // The line to change is the first in Table2.txt, so it is replaced from position 0 over the
  // length of the old line. The figure of sequenced individuals stays at 2, since the skipped
  // record gives no haplotype to compare.
  expected["Table2.txt"].replace(0, two.size(), three);
  EXPECT_EQ(directory_contents(dir.path()), expected);
}

// ---------------------------------------------------------------- the drawing's file

// A drawing that cannot be written ends the run before any report is
// created or emptied, in the current directory and in --output-dir alike.
TEST(RunDriverDrawing, UnwritableDrawingTouchesNoReport) {
  // The output path is tried before the reports are opened. If it were tried after them, a
  // mistyped drawing path would cost the user the earlier reports, which is what the snapshots of
  // both directories guard against.
  struct Case {
    const char* graph;
    std::string err;
  };
  // Three ways for a path to fail: its directory is missing, it is itself a directory, and its
  // parent is an ordinary file. The ends of the messages are the system's own error texts, so the
  // expected strings hold for platforms that word them this way.
  const Case cases[] = {
      {"nodir/g.dot", "matriline: cannot write \"nodir/g.dot\": No such file or directory\n"},
      {"out", "matriline: cannot write \"out\": Is a directory\n"},
      {"pdg_in.txt/g.dot", "matriline: cannot write \"pdg_in.txt/g.dot\": Not a directory\n"},
  };
  for (const Case& c : cases) {
    // The messages are the same in both passes, which pins where the drawing's path starts from:
    // the current directory, not --output-dir. Taken inside out, the second case would be out/out,
    // which does not exist, and would not fail as a directory.
    for (const bool into_dir : {false, true}) {
      SCOPED_TRACE(std::string(c.graph) + (into_dir ? " with --output-dir" : ""));
      ScratchDir dir;
      dir.write("pdg_in.txt", sisters);
      seed(dir, earlier_reports(true, true));
      // Made in both passes, since the second case needs a directory of this name as its target
      // even when --output-dir is not given.
      dir.make_dir("out");
      // Old reports go into out as well as the top directory, so whichever of the two the run
      // would write to has something to lose.
      for (const auto& [name, bytes] : earlier_reports(true, true)) dir.write("out/" + name, bytes);
      const Files before = directory_contents(dir.path());
      const Files out_before = directory_contents(dir.path() / "out");
      std::vector<std::string> args = {"--detail", "--graph", c.graph};
      // Appended after the drawing's option, so the two passes differ in nothing but the place of
      // the reports.
      if (into_dir) args.insert(args.end(), {"--output-dir", "out"});

      const ProcessResult r = run_matriline(args, dir.path());

      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(directory_contents(dir.path()), before);
      EXPECT_EQ(directory_contents(dir.path() / "out"), out_before);
    }
  }
}

// The early check leaves an earlier drawing as it was and creates none: a
// run that then ends early (here at a cycle on a sequenced line) writes no
// drawing, and a run that ends normally replaces it.
TEST(RunDriverDrawing, CheckedDrawingIsNeitherEmptiedNorLeftBehind) {
  // The mother field of 7 is 9 and that of 9 is 7, so the maternal line never reaches a founder.
  // Both are sequenced, so the run cannot pass the loop by and ends with status 1, after the
  // drawing's path has been tried.
  const std::string cycle = "A,7,0,9,H1\r\nB,9,0,7,H2\r\n";
  const std::string earlier = "earlier drawing\r\n";
  {
    // One directory serves both paths. The first run names a drawing that exists, the second one
    // that does not; after each, kept.dot must hold its old bytes and new.dot must be absent, so
    // trying the path may neither empty a file nor leave one behind.
    ScratchDir dir;
    dir.write("pdg_in.txt", cycle);
    dir.write("kept.dot", earlier);
    for (const char* graph : {"kept.dot", "new.dot"}) {
      SCOPED_TRACE(graph);
      const ProcessResult r = run_matriline({"--graph", graph}, dir.path());
      EXPECT_EQ(r.exit_status, 1);
      const Files files = directory_contents(dir.path());
      EXPECT_EQ(files.count("new.dot"), 0u);
      // ASSERT, because at() on the next line throws when the name is missing, and that would hide
      // the real failure.
      ASSERT_EQ(files.count("kept.dot"), 1u);
      EXPECT_EQ(files.at("kept.dot"), earlier);
    }
  }
  // A new directory for the other half: the same option with a pedigree that runs to its end must
  // replace the old drawing.
  ScratchDir dir;
  dir.write("pdg_in.txt", sisters);
  dir.write("kept.dot", earlier);
  const ProcessResult r = run_matriline({"--graph", "kept.dot"}, dir.path());
  expect_normal_end(r);
  // Not const, since the lookup with [] and the erase below both need to change the map.
  Files files = directory_contents(dir.path());
  // rfind from position 0 can match at the start alone, so this asks whether the text begins with
  // the DOT header. If the file were missing, [] would supply an empty entry and the check would
  // fail without throwing.
  EXPECT_EQ(files["kept.dot"].rfind("digraph matriline {\r\n", 0), 0u);
  // Taken out once its start is checked, so the rest of the directory can be compared exactly
  // without pinning the drawing's whole text here.
  files.erase("kept.dot");
  EXPECT_EQ(files, merged(sisters_reports, {{"pdg_in.txt", sisters}}));
}

// ---------------------------------------------------------------- options

TEST(RunDriverOptions, HelpAndVersionGoToStandardOutput) {
  // A valid pdg_in.txt stands ready in each case, so a program that printed the help and then went
  // on would leave reports behind and fail the directory check. The third case puts a path first:
  // the request for help still wins.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {{{"--help"}, usage_text()},
                        {{"-h"}, usage_text()},
                        {{"pdg_in.txt", "--help"}, usage_text()},
                        {{"--version"}, "matriline 1.0.0\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    dir.write("pdg_in.txt", sisters);
    const ProcessResult r = run_matriline(c.args, dir.path());
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(directory_contents(dir.path()), Files({{"pdg_in.txt", sisters}}));
  }
  // The cases above compare the program's output with usage_text() itself, so they would agree
  // even if both were wrong together. This fixes at least the first line; the next test fixes the
  // rest.
  EXPECT_EQ(usage_text().rfind("Usage: matriline [OPTIONS] [PEDIGREE_FILE]\n", 0), 0u);
}

// The help text byte for byte: --help prints it, and every usage error
// repeats it on standard error.
TEST(RunDriverOptions, HelpTextIsPinned) {
  // Spelled out and not built from the option table, so that a change to an option's name,
  // wording, default or column shows as a difference here. Whoever edits the help must edit this
  // text with it, including the line breaks and the 20-column indent of the continuation lines.
  const std::string expected =
      "Usage: matriline [OPTIONS] [PEDIGREE_FILE]\n"
      "\n"
      "Checks a pedigree against haplotypes inherited along the maternal line\n"
      "(such as mitochondrial DNA). Reads PEDIGREE_FILE [pdg_in.txt] and writes\n"
      "main_output.txt, misplaced_branches.txt, Table1.txt and Table2.txt.\n"
      "\n"
      "Options:\n"
      "  --detail          also write informative_list.txt, conflicting_all.txt,\n"
      "                    error_records.txt and explicit_matrix_of_conflicts.txt [off]\n"
      "  --output-dir DIR  write the reports into DIR, which must exist [.]\n"
      "  --graph FILE      also write FILE, a Graphviz DOT drawing of every maternal\n"
      "                    clan that holds a conflict [none]\n"
      "  --graph-clans N|ID,...  the clans that --graph and --html draw: the N with the\n"
      "                    most conflicts, or those of the individuals named [50]\n"
      "  --html FILE       also write FILE, a report page to open in a browser: the\n"
      "                    summary, the verdicts, the breaks and the drawn clans [none]\n"
      "  --pairs MODE      pair records listed in main_output.txt: all, conflicts\n"
      "                    (ERROR, and UNRESOLVED under a model) or none; the\n"
      "                    verdicts are the same [all]\n"
      "  --breaks FILE     also write FILE, a TSV table of the fewest events (links\n"
      "                    whose haplotype changes, samples off their line) that\n"
      "                    explain every maternal clan [none]\n"
      "  --mutation-rate R with --breaks: mutations per transmission; adds the number\n"
      "                    expected in each link's bracket [none]\n"
      "  --verdicts FILE   also write FILE, a TSV table of every sequenced individual:\n"
      "                    clan, conflicts, pruning's choice and ties, verdict [none]\n"
      "  --lineages FILE   also write FILE, a TSV table of every individual: clan,\n"
      "                    observed and inferred haplotype, certainty, lineage [none]\n"
      "  --plan FILE       also write FILE, a TSV table of the unsequenced individuals\n"
      "                    to sequence next, each testing the most untested links\n"
      "                    [none]\n"
      "  --plan-size N     with --plan: the most individuals it lists [20]\n"
      "  --parent-age MIN,MAX  with --breaks: a candidate mother was born MIN to\n"
      "                    MAX years before the child, where birth years are known\n"
      "                    [none]\n"
      "  --summary FILE    also write FILE, a JSON object for pipelines: the figures\n"
      "                    of Table1.txt and Table2.txt, verdict and warning counts,\n"
      "                    the time and memory of each step [none]\n"
      "\n"
      "Input forms:\n"
      "  --format FORM     the form of PEDIGREE_FILE [native]: native (CR-ended\n"
      "                    records name,ID,father,mother[,haplotype]), table (delimited\n"
      "                    text with a header row), fam (PLINK .fam) or gedcom\n"
      "  --delimiter C     the table's delimiter: a byte, or tab [found from the\n"
      "                    header]\n"
      "  --columns LIST    the table's columns by role, as id=COL,mother=COL,\n"
      "                    father=COL,haplotype=COL,name=COL,family=COL,sex=COL,\n"
      "                    birth=COL,herd=COL; COL a header name or a number from 1;\n"
      "                    markers=FIRST..LAST joins one column per Y-STR marker into\n"
      "                    the haplotype [found by header name]\n"
      "  --haplotypes FILE take the haplotypes from FILE, a table with an ID and a\n"
      "                    haplotype column (one row per sample), instead of the\n"
      "                    pedigree's own haplotype fields\n"
      "  --haplotype-columns LIST  the haplotype table's columns by role, as id=COL,\n"
      "                    haplotype=COL,family=COL; COL a header name or a number\n"
      "                    from 1 [found by header name]\n"
      "  --missing LIST    haplotype values that mean not sequenced, comma-separated,\n"
      "                    besides 0 and values with no letter and no digit\n"
      "                    [empty,NA,N/A,.,-,?]\n"
      "  --missing-parents LIST  more parent values that mean none, comma-separated: in\n"
      "                    the text forms besides empty,0,NA,N/A,.,-,?; in the native\n"
      "                    form, IDs [none]\n"
      "  --encoding ENC    how text is read: the text forms, the haplotype table and\n"
      "                    the native form's names: auto (UTF-8 when it is valid, else\n"
      "                    Windows-1252), utf-8, latin1 or cp1252; GEDCOM follows its\n"
      "                    CHAR line [auto]\n"
      "\n"
      "Comparison of two haplotypes (match, unresolved or conflict; only a\n"
      "conflict is an error):\n"
      "  --line LINE       the line followed: maternal (mother links, as mtDNA) or\n"
      "                    paternal (father links, as the Y chromosome) [maternal]\n"
      "  --compare MODEL   exact (equal bytes match, others conflict), haplogroup\n"
      "                    (labels such as H1a: a label above another, H1 over H1a1,\n"
      "                    is unresolved), variants (lists such as 16126C 16169Y\n"
      "                    73G 315.1C 523d: up to --max-differences differing\n"
      "                    positions are unresolved, more conflict) or steps (Y-STR\n"
      "                    markers such as DYS393=13 DYS385=11-14: up to\n"
      "                    --max-differences repeat steps are unresolved, more conflict)\n"
      "                    [exact]\n"
      "  --haplogroup-tree FILE  haplogroup: a table of label and parent label for\n"
      "                    nestings the names do not show (H below HV) [none]\n"
      "  --haplogroup-depth N  haplogroup: compare labels cut to their first N\n"
      "                    segments, runs of letters or digits (C1b4 at 3: C1b) [none]\n"
      "  --max-differences N  variants: differing positions still unresolved; steps:\n"
      "                    repeat steps still unresolved [1]\n"
      "  --ignore-positions LIST  variants: positions whose insertions and\n"
      "                    deletions are left out, comma-separated, or none [309,315]\n"
      "\n"
      "  -h, --help        show this help and exit\n"
      "  --version         show the version and exit\n"
      "  --                end of options: the next argument is the pedigree file\n"
      "\n"
      "Exit status: 0 normal end, 1 the run ended early, 2 usage error.\n";
  EXPECT_EQ(usage_text(), expected);
}

TEST(RunDriverOptions, UsageErrorsGoToStandardErrorWithStatus2) {
  struct Case {
    // The arguments as the program gets them, without a shell, so an empty string or a lone line
    // end reaches the parser as it is written.
    std::vector<std::string> args;
    // Just the first line of what is expected; the usage text that follows it is added in the
    // comparison.
    std::string complaint;
  };
  // The last four cases walk down the fixed order of the late checks, each leaving out the options
  // that won before it. With all of them given, --haplogroup-tree is the one reported; without it
  // --max-differences, then --missing, then --mutation-rate. --delimiter is wrong in all four and
  // never the one told, so its check comes after these.
  const Case cases[] = {
      {{"--bogus"}, "matriline: unknown option \"--bogus\"\n"},
      {{"-x"}, "matriline: unknown option \"-x\"\n"},
      {{"-detail"}, "matriline: unknown option \"-detail\"\n"},
      // An option after the path is still an option.
      {{"pdg_in.txt", "--bogus"}, "matriline: unknown option \"--bogus\"\n"},
      {{"--output-dir"}, "matriline: --output-dir needs a directory\n"},
      {{"--output-dir", ""}, "matriline: --output-dir needs a directory\n"},
      {{"--output-dir="}, "matriline: --output-dir needs a directory\n"},
      {{"--format", "csv"}, "matriline: --format needs native, table, fam or gedcom\n"},
      {{"--format"}, "matriline: --format needs native, table, fam or gedcom\n"},
      {{"--format=table", "--delimiter", "ab"},
       "matriline: --delimiter needs one byte (not a quote or a line end), or tab\n"},
      {{"--delimiter", ";"}, "matriline: --delimiter and --columns apply to --format table\n"},
      {{"--format", "fam", "--columns", "id=1"},
       "matriline: --delimiter and --columns apply to --format table\n"},
      {{"--missing", "NA"},
       "matriline: --missing applies to --format table, fam or gedcom, or to --haplotypes\n"},
      {{"--haplotypes="}, "matriline: --haplotypes needs a file name\n"},
      {{"--format=fam", "--haplotype-columns", "family=1"},
       "matriline: --haplotype-columns applies to --haplotypes\n"},
      {{"--haplotypes=h.tsv", "--haplotype-columns="},
       "matriline: --haplotype-columns needs a list\n"},
      // A switch takes no value, and a lone dash is no path.
      {{"--detail=yes"}, "matriline: unknown option \"--detail=yes\"\n"},
      {{"--help=x"}, "matriline: unknown option \"--help=x\"\n"},
      {{"--bogus=x"}, "matriline: unknown option \"--bogus=x\"\n"},
      {{"-"}, "matriline: unknown option \"-\"\n"},
      // Each option's missing, empty and wrong values. Those that --compare,
      // --mutation-rate and --pairs refuse are with their runs' tests.
      {{"--graph"}, "matriline: --graph needs a file name\n"},
      {{"--graph", ""}, "matriline: --graph needs a file name\n"},
      {{"--graph="}, "matriline: --graph needs a file name\n"},
      {{"--format="}, "matriline: --format needs native, table, fam or gedcom\n"},
      {{"--format", "Table"}, "matriline: --format needs native, table, fam or gedcom\n"},
      {{"--format=table", "--delimiter"},
       "matriline: --delimiter needs one byte (not a quote or a line end), or tab\n"},
      {{"--format=table", "--delimiter="},
       "matriline: --delimiter needs one byte (not a quote or a line end), or tab\n"},
      {{"--format=table", "--delimiter=\""},
       "matriline: --delimiter needs one byte (not a quote or a line end), or tab\n"},
      {{"--format=table", "--delimiter", "\n"},
       "matriline: --delimiter needs one byte (not a quote or a line end), or tab\n"},
      {{"--columns"}, "matriline: --columns needs a list\n"},
      {{"--columns="}, "matriline: --columns needs a list\n"},
      {{"--haplotypes"}, "matriline: --haplotypes needs a file name\n"},
      {{"--missing"}, "matriline: --missing needs a list\n"},
      {{"--missing-parents"}, "matriline: --missing-parents needs a list\n"},
      {{"--missing-parents="}, "matriline: --missing-parents needs a list\n"},
      {{"--encoding"}, "matriline: --encoding needs auto, utf-8, latin1 or cp1252\n"},
      {{"--encoding=UTF8"},
       "matriline: --encoding takes auto, utf-8, latin1 or cp1252, not \"UTF8\"\n"},
      {{"--pairs="}, "matriline: --pairs takes all, conflicts or none, not \"\"\n"},
      {{"--breaks="}, "matriline: --breaks needs a file name\n"},
      {{"--verdicts"}, "matriline: --verdicts needs a file name\n"},
      {{"--summary="}, "matriline: --summary needs a file name\n"},
      {{"--breaks", "b.tsv", "--mutation-rate"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"\"\n"},
      {{"--breaks", "b.tsv", "--mutation-rate", "1.5"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"1.5\"\n"},
      {{"--breaks", "b.tsv", "--mutation-rate=0.1x"},
       "matriline: --mutation-rate needs a number from 0 to 1, not \"0.1x\"\n"},
      {{"--line=Paternal"}, "matriline: --line takes maternal or paternal, not \"Paternal\"\n"},
      {{"--compare"},
       "matriline: --compare takes exact, haplogroup, variants or steps, not \"\"\n"},
      {{"--compare=Exact"},
       "matriline: --compare takes exact, haplogroup, variants or steps, not \"Exact\"\n"},
      {{"--haplogroup-tree"}, "matriline: --haplogroup-tree needs a file name\n"},
      {{"--haplogroup-tree="}, "matriline: --haplogroup-tree needs a file name\n"},
      {{"--max-differences"}, "matriline: --max-differences needs a number from 0, not \"\"\n"},
      {{"--max-differences=1x"},
       "matriline: --max-differences needs a number from 0, not \"1x\"\n"},
      {{"--max-differences", "+1"},
       "matriline: --max-differences needs a number from 0, not \"+1\"\n"},
      {{"--ignore-positions"}, "matriline: --ignore-positions needs a list\n"},
      {{"--ignore-positions=309,,315"},
       "matriline: --ignore-positions needs positions from 1, comma-separated, not \"\"\n"},
      {{"--ignore-positions", "0"},
       "matriline: --ignore-positions needs positions from 1, comma-separated, not \"0\"\n"},
      // An empty list is refused as an empty item is.
      {{"--ignore-positions="},
       "matriline: --ignore-positions needs positions from 1, comma-separated, not \"\"\n"},
      {{"--compare=variants", "--ignore-positions", ""},
       "matriline: --ignore-positions needs positions from 1, comma-separated, not \"\"\n"},
      // The options that apply to some forms, models or tables only: an
      // empty value that an option takes still counts as given.
      {{"--missing="},
       "matriline: --missing applies to --format table, fam or gedcom, or to --haplotypes\n"},
      {{"--compare=variants", "--haplogroup-tree=t.tsv"},
       "matriline: --haplogroup-tree and --haplogroup-depth apply to --compare haplogroup\n"},
      {{"--ignore-positions=none"},
       "matriline: --max-differences and --ignore-positions apply to --compare variants\n"},
      {{"--max-differences=0", "--compare", "exact"},
       "matriline: --max-differences and --ignore-positions apply to --compare variants\n"},
      {{"--mutation-rate=0"}, "matriline: --mutation-rate applies to --breaks\n"},
      {{"--columns=id=1"}, "matriline: --delimiter and --columns apply to --format table\n"},
      // The first wrong argument is the one told; those that apply to
      // something else are checked once every argument is read, in a fixed
      // order.
      {{"--pairs", "x", "--format", "csv"},
       "matriline: --pairs takes all, conflicts or none, not \"x\"\n"},
      {{"--bogus", "--graph"}, "matriline: unknown option \"--bogus\"\n"},
      {{"--mutation-rate=0.1", "--format", "csv"},
       "matriline: --format needs native, table, fam or gedcom\n"},
      {{"--delimiter=;", "--mutation-rate=0.1", "--missing=NA", "--max-differences=2",
        "--haplogroup-tree=t.tsv"},
       "matriline: --haplogroup-tree and --haplogroup-depth apply to --compare haplogroup\n"},
      {{"--delimiter=;", "--mutation-rate=0.1", "--missing=NA", "--max-differences=2"},
       "matriline: --max-differences and --ignore-positions apply to --compare variants\n"},
      {{"--delimiter=;", "--mutation-rate=0.1", "--missing=NA"},
       "matriline: --missing applies to --format table, fam or gedcom, or to --haplotypes\n"},
      {{"--delimiter=;", "--mutation-rate=0.1"},
       "matriline: --mutation-rate applies to --breaks\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir dir;
    dir.write("pdg_in.txt", sisters);
    const ProcessResult r = run_matriline(c.args, dir.path());
    EXPECT_TRUE(r.exited);
    // Apart from status 2, a usage error differs from an input that cannot be opened in its
    // stream: here standard output is empty and the message goes to standard error.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // One complaint and then the full help, with nothing between or after. A second complaint for
    // the same command line would fail the comparison.
    EXPECT_EQ(r.err, c.complaint + usage_text());
    // The default input is present and valid, so this shows that a wrong command line stops the
    // program before it reads or writes a report.
    EXPECT_EQ(directory_contents(dir.path()), Files({{"pdg_in.txt", sisters}}));
  }
}

// ---------------------------------------------------------------- the parser

// Every field of RunOptions that the command line sets, as one line, so
// that a setting that lands in the wrong field, or in one more, shows.
std::string settings(const RunOptions& o) {
  // Puts each item in angle brackets, so the number of items can be seen: a list with one empty
  // item prints as "<>", a list without items as nothing, and "x,,y" as "<x><><y>".
  const auto list = [](const auto& items) {
    std::ostringstream s;
    for (const auto& item : items) s << '<' << item << '>';
    return s.str();
  };
  std::ostringstream s;
  // A field missing from this line is one no parser test can catch, so a new field of RunOptions
  // must be added here as well. The labels keep neighbouring values apart. Enumerations are
  // printed as their numbers, which is enough to compare two results. Optional values print "none"
  // when unset, so a rate of 0 differs from no rate; a set rate has six decimals, 0.25 giving
  // 0.250000.
  s << "path " << (o.has_path ? matriline::quoted(o.path) : "none") << " detail " << o.detail
    << " output-dir " << matriline::quoted(o.output_dir) << " graph " << matriline::quoted(o.graph)
    << " pairs " << static_cast<int>(o.pairs) << " breaks " << matriline::quoted(o.breaks)
    << " rate " << (o.mutation_rate ? std::to_string(*o.mutation_rate) : "none") << " verdicts "
    << matriline::quoted(o.verdicts) << " format " << static_cast<int>(o.form.form) << " delimiter "
    << static_cast<int>(o.form.delimiter) << " columns " << matriline::quoted(o.form.columns)
    << " haplotypes " << matriline::quoted(o.haplotypes) << " haplotype-columns "
    << matriline::quoted(o.form.haplotype_columns) << " missing " << list(o.form.missing.haplotype)
    << " parents " << list(o.form.missing.more_parents) << " encoding "
    << static_cast<int>(o.form.encoding) << " compare " << static_cast<int>(o.model.model)
    << " tree " << matriline::quoted(o.haplogroup_tree) << " depth " << o.model.haplogroup_depth
    << " max-differences " << o.model.max_differences << " ignore "
    << list(o.model.ignore_positions) << " summary " << matriline::quoted(o.summary)
    << " graph-clans " << (o.graph_clans ? std::to_string(*o.graph_clans) : "none") << " clan-ids "
    << list(o.graph_clan_ids) << " html " << matriline::quoted(o.html) << " line "
    << static_cast<int>(o.form.line) << " lineages " << matriline::quoted(o.lineages) << " plan "
    << matriline::quoted(o.plan) << " plan-size " << o.plan_size << " parent-age "
    << (o.parent_age
            ? std::to_string(o.parent_age->first) + "," + std::to_string(o.parent_age->second)
            : "none");
  return s.str();
}

CommandLine parsed(const std::vector<std::string>& args) {
  // The views point into the strings of args and copy nothing, so args has to live through the
  // parse. Both callers keep their argument list until they have finished with the result.
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parse_command_line(views);
}

// One command line and the change it should make. The option under test comes last; the arguments
// before it are options it depends on, such as --breaks for --mutation-rate, or an earlier value
// that it has to override.
struct Setting {
  std::vector<std::string> args;  // ending in an option and its value
  // Gets freshly made options and sets what the arguments should have changed; whatever it leaves
  // alone is expected to keep its default. A plain function pointer is enough because the lambdas
  // capture nothing.
  void (*expect)(RunOptions& options);
};

// Each option's value, given as "--x V" and as "--x=V", lands in its field
// and nowhere else.
TEST(RunDriverParser, EveryValueReadsTheSameSpacedOrAttached) {
  // Some cases give an option twice, as --pairs=none and then --pairs all. Their expectation
  // changes nothing: the later value must win and bring the field back to its default. Where the
  // last value is the default itself, as with --format native, the case shows that it is accepted
  // and disturbs no other field.
  const Setting cases[] = {
      {{"--output-dir", "out"}, [](RunOptions& o) { o.output_dir = "out"; }},
      {{"--graph", "g.dot"}, [](RunOptions& o) { o.graph = "g.dot"; }},
      {{"--graph=g.dot", "--graph-clans", "7"},
       [](RunOptions& o) {
         o.graph = "g.dot";
         // A value that is a number sets the count and leaves the list of individuals empty; the
         // next case is the opposite.
         o.graph_clans = 7;
       }},
      {{"--html=p.html", "--graph-clans", "Anne,b=1"},
       [](RunOptions& o) {
         o.html = "p.html";
         // Not a number, so the value is split at the comma into two IDs and the count stays
         // unset. Attached, it reads --graph-clans=Anne,b=1, so the option's name must end at the
         // first "=" and the second one must stay in the ID.
         o.graph_clan_ids = {"Anne", "b=1"};
       }},
      {{"--html", "p.html"}, [](RunOptions& o) { o.html = "p.html"; }},
      {{"--pairs", "conflicts"}, [](RunOptions& o) { o.pairs = PairListing::conflicts; }},
      {{"--pairs", "none"}, [](RunOptions& o) { o.pairs = PairListing::none; }},
      {{"--pairs=none", "--pairs", "all"}, [](RunOptions&) {}},
      {{"--breaks", "b.tsv"}, [](RunOptions& o) { o.breaks = "b.tsv"; }},
      {{"--breaks=b.tsv", "--mutation-rate", "0.25"},
       [](RunOptions& o) {
         o.breaks = "b.tsv";
         o.mutation_rate = 0.25;
       }},
      {{"--breaks=b.tsv", "--mutation-rate", "1"},
       [](RunOptions& o) {
         o.breaks = "b.tsv";
         // The upper end of the range is allowed; 1.5 is refused among the usage errors.
         o.mutation_rate = 1;
       }},
      {{"--verdicts", "v.tsv"}, [](RunOptions& o) { o.verdicts = "v.tsv"; }},
      {{"--summary", "s.json"}, [](RunOptions& o) { o.summary = "s.json"; }},
      {{"--format", "native"}, [](RunOptions&) {}},
      {{"--format", "fam"}, [](RunOptions& o) { o.form.form = InputForm::fam; }},
      {{"--format", "gedcom"}, [](RunOptions& o) { o.form.form = InputForm::gedcom; }},
      {{"--format=table", "--delimiter", ";"},
       [](RunOptions& o) {
         o.form.form = InputForm::table;
         o.form.delimiter = ';';
       }},
      {{"--format=table", "--delimiter", "tab"},
       [](RunOptions& o) {
         o.form.form = InputForm::table;
         o.form.delimiter = '\t';
       }},
      {{"--format=table", "--delimiter", "\\t"},
       [](RunOptions& o) {
         o.form.form = InputForm::table;
         // The argument here is two characters, a backslash and a t, as a shell passes on an
         // unquoted-looking \t in quotes. It means the same tab byte as the word tab.
         o.form.delimiter = '\t';
       }},
      // An attached value may hold '=' itself.
      {{"--format=table", "--columns", "id=ID,mother=3"},
       [](RunOptions& o) {
         o.form.form = InputForm::table;
         o.form.columns = "id=ID,mother=3";
       }},
      {{"--haplotypes", "h.tsv"}, [](RunOptions& o) { o.haplotypes = "h.tsv"; }},
      {{"--haplotypes=h.tsv", "--haplotype-columns", "id=IID,family=FID"},
       [](RunOptions& o) {
         o.haplotypes = "h.tsv";
         o.form.haplotype_columns = "id=IID,family=FID";
       }},
      {{"--format=fam", "--missing", "x,,y"},
       [](RunOptions& o) {
         o.form.form = InputForm::fam;
         // Two commas in a row enclose an item of their own, so "x,,y" gives three items and not
         // two.
         o.form.missing.haplotype = {"x", "", "y"};
       }},
      // An empty list leaves the empty value alone meaning not sequenced.
      {{"--haplotypes=h.tsv", "--missing", ""},
       [](RunOptions& o) {
         o.haplotypes = "h.tsv";
         o.form.missing.haplotype = {""};
       }},
      // Every form takes placeholder parents; the list is kept as given.
      {{"--missing-parents", "999999,DE0000000000"},
       [](RunOptions& o) {
         o.form.missing.more_parents = {"999999", "DE0000000000"};
       }},
      {{"--encoding", "latin1"}, [](RunOptions& o) { o.form.encoding = TextEncoding::latin1; }},
      {{"--encoding=utf-8", "--encoding", "cp1252"},
       [](RunOptions& o) { o.form.encoding = TextEncoding::cp1252; }},
      {{"--encoding", "utf-8"}, [](RunOptions& o) { o.form.encoding = TextEncoding::utf8; }},
      {{"--encoding=latin1", "--encoding", "auto"}, [](RunOptions&) {}},
      {{"--line", "paternal"}, [](RunOptions& o) { o.form.line = Line::paternal; }},
      {{"--line=paternal", "--line", "maternal"}, [](RunOptions&) {}},
      {{"--compare", "haplogroup"},
       [](RunOptions& o) { o.model.model = CompareModel::haplogroup; }},
      {{"--compare=haplogroup", "--haplogroup-tree", "t.tsv"},
       [](RunOptions& o) {
         o.model.model = CompareModel::haplogroup;
         o.haplogroup_tree = "t.tsv";
       }},
      {{"--compare=haplogroup", "--haplogroup-depth", "3"},
       [](RunOptions& o) {
         o.model.model = CompareModel::haplogroup;
         o.model.haplogroup_depth = 3;
       }},
      {{"--compare=variants", "--max-differences", "0"},
       [](RunOptions& o) {
         o.model.model = CompareModel::variants;
         // 0 is a real setting and not the same as leaving the option out, for which the help
         // gives 1.
         o.model.max_differences = 0;
       }},
      {{"--compare=variants", "--ignore-positions", "16519,309"},
       [](RunOptions& o) {
         o.model.model = CompareModel::variants;
         // The given list takes the place of the default 309,315 and is not added to it. The order
         // is kept as typed, 16519 before 309, since settings() prints the items in the order they
         // are stored.
         o.model.ignore_positions = {16519, 309};
       }},
      // A later list replaces an earlier one; none leaves none.
      {{"--compare=variants", "--ignore-positions=1", "--ignore-positions", "none"},
       [](RunOptions& o) {
         o.model.model = CompareModel::variants;
         // Must be assigned, as the default list is not empty: left alone, the expected options
         // would still hold 309 and 315.
         o.model.ignore_positions = {};
       }},
      // The next argument is the value whatever it looks like.
      {{"--output-dir", "--help"}, [](RunOptions& o) { o.output_dir = "--help"; }},
      {{"--graph", "-"}, [](RunOptions& o) { o.graph = "-"; }},
      // The answers.
      {{"--lineages", "l.tsv"}, [](RunOptions& o) { o.lineages = "l.tsv"; }},
      {{"--plan", "p.tsv"}, [](RunOptions& o) { o.plan = "p.tsv"; }},
      {{"--plan=p.tsv", "--plan-size", "3"},
       [](RunOptions& o) {
         o.plan = "p.tsv";
         o.plan_size = 3;
       }},
      {{"--breaks=b.tsv", "--parent-age", "2,15"},
       [](RunOptions& o) {
         o.breaks = "b.tsv";
         // The smaller age first, as in MIN,MAX; settings() prints the pair as "2,15", so swapped
         // values would show.
         o.parent_age = std::pair<std::int32_t, std::int32_t>{2, 15};
       }},
  };
  // Collects the names of the options under test for the check against the option table after the
  // loop.
  std::set<std::string> covered;
  for (const Setting& c : cases) {
    // The lines below count back two places from the end of the list, which would step outside a
    // shorter one. ASSERT stops the test before that can happen.
    ASSERT_GE(c.args.size(), 2u);
    RunOptions expected;
    c.expect(expected);
    // Keeps the leading arguments and joins the last two. From --graph=g.dot, --graph-clans, 7 it
    // makes --graph=g.dot, --graph-clans=7, so the two forms differ in the tested option alone.
    std::vector<std::string> attached(c.args.begin(), c.args.end() - 2);
    attached.push_back(c.args[c.args.size() - 2] + "=" + c.args.back());
    for (const std::vector<std::string>& args : {c.args, attached}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      const CommandLine line = parsed(args);
      EXPECT_EQ(line.error, "");
      EXPECT_EQ(line.ask, CommandLine::Ask::run);
      // Both forms are held against the same expected options, so they must agree with each other
      // as well. Comparing the printed line shows a value in the wrong field next to the field it
      // should be in.
      EXPECT_EQ(settings(line.options), settings(expected));
    }
    // The second argument from the end is the option's bare name. Options that merely prepare a
    // case do not count, so --breaks needs a case of its own besides the ones for --mutation-rate.
    covered.insert(c.args[c.args.size() - 2]);
  }
  // Ties the cases to the program's own table: an option that takes a value and has no case above
  // fails here by name. Switches have no value name and are passed over; they are tested below.
  // EXPECT lets one run list every option that lacks a case.
  for (const Option& option : option_table()) {
    if (option.value_name.empty()) continue;
    EXPECT_EQ(covered.count(std::string(option.name)), 1u) << option.name << " has no case";
  }
}

// Switches, "--", and the arguments that are no option; the help, the
// version and usage errors as the process shows them are above.
TEST(RunDriverParser, SwitchesAndPaths) {
  // Unlike Setting, a case here also states what the command line asks for, and its arguments need
  // not end in an option and a value.
  struct Case {
    std::vector<std::string> args;
    CommandLine::Ask ask;
    // Null where the command line does not ask for a run; the options read up to that point are
    // then not compared.
    void (*expect)(RunOptions& options);
  };
  using Ask = CommandLine::Ask;
  // In the case with two "--", the first ends the options, so the second is an ordinary argument
  // and becomes the path, and --graph after it is a surplus argument, not an option that lacks its
  // file name. In the last three cases the argument that ends the reading comes before another
  // that would have given a different answer.
  const Case cases[] = {
      {{}, Ask::run, [](RunOptions&) {}},
      {{"--detail"}, Ask::run, [](RunOptions& o) { o.detail = true; }},
      {{"a.txt", "--detail", "b.txt"},
       Ask::run,
       [](RunOptions& o) {
         // The first argument that is no option is the path. Reading goes on after it, so --detail
         // still counts, while b.txt is dropped.
         o.has_path = true;
         o.path = "a.txt";
         o.detail = true;
       }},
      {{""}, Ask::run, [](RunOptions& o) { o.has_path = true; }},
      {{"--", "--detail", "-x"},
       Ask::run,
       [](RunOptions& o) {
         // After "--" the text --detail is a path, so the switch must stay off; -x is then a
         // second path and dropped, not an unknown option.
         o.has_path = true;
         o.path = "--detail";
       }},
      {{"--detail", "--", "--", "--graph"},
       Ask::run,
       [](RunOptions& o) {
         // The switch stands before the "--" and so still takes effect.
         o.detail = true;
         o.has_path = true;
         o.path = "--";
       }},
      {{"--", "--help"},
       Ask::run,
       [](RunOptions& o) {
         // Ask stays at run: behind "--" even --help is just a file name.
         o.has_path = true;
         o.path = "--help";
       }},
      // The first of the help, the version or a usage error ends the reading.
      {{"--help", "--bogus"}, Ask::help, nullptr},
      {{"--version", "-h"}, Ask::version, nullptr},
      {{"--graph=g.dot", "--bogus", "--help"}, Ask::usage_error, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const CommandLine line = parsed(c.args);
    EXPECT_EQ(line.ask, c.ask);
    // Must come before the call below, which would otherwise go through a null pointer.
    if (c.expect == nullptr) continue;
    RunOptions expected;
    c.expect(expected);
    EXPECT_EQ(settings(line.options), settings(expected));
  }
}

}  // namespace
}  // namespace matriline
