// --pairs all|conflicts|none: the same verdicts whatever main_output.txt lists,
// on random pedigrees, on the shared genealogies and from the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "support/fixtures.hpp"
#include "support/memory_run.hpp"
#include "support/process.hpp"
#include "support/random_pedigree.hpp"

namespace matriline {
namespace {

using Files = std::map<std::string, std::string>;

// Compared in full, line end included, so a change to the program's wording has to be made here as
// well.
const std::string none_warning =
    "matriline: explicit_matrix_of_conflicts.txt is not written: it lists every conflicting pair, "
    "which --pairs none does not look for; --pairs conflicts or all writes it\n";

// Splits after each LF and keeps the line end, so joining the lines gives the input back. "a\r\nb"
// gives "a\r\n" and "b"; empty input gives no lines.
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

// "main_output.txt" of the full listing with the pair records taken out that
// a mode does not list: the header and its empty line, the kept records,
// then the empty line and the closing lines.
std::string listed(const std::string& full, bool keep_errors) {
  const std::vector<std::string> lines = lines_of(full);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The last seven lines are the empty one and six closing lines. In a listing of 12 lines, 0, 1
    // and 5 to 11 are frame and 2 to 4 are pair records. Adding 7 to i avoids the wrap of an
    // unsigned size() - 7 on a shorter text.
    const bool frame = i < 2 || i + 7 >= lines.size();
    const bool error = lines[i].ends_with(",ERROR\r\n");
    if (frame || (keep_errors && error)) out += lines[i];
  }
  return out;
}

// Returns "" for equal texts, otherwise the number, counted from 1, and both versions of the first
// line that differs. Where one text is a prefix of the other, the shorter side is shown as (none).
// Line ends are part of the lines, so a lone CR or LF difference is found too.
std::string first_line_difference(const std::string& want, const std::string& got) {
  if (want == got) return "";
  const std::vector<std::string> a = lines_of(want);
  const std::vector<std::string> b = lines_of(got);
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  auto show = [](const std::vector<std::string>& l, std::size_t at) {
    return at < l.size() ? "\"" + fixtures::escaped(l[at]) + "\"" : std::string("(none)");
  };
  return "line " + std::to_string(n + 1) + ": expected " + show(a, n) + ", got " + show(b, n);
}

// The files and messages of `conflicts` and `none` against those of `all`,
// with the detail lists on and off; "" when every one is as it should be.
std::string compare_modes(const std::string& bytes) {
  for (const bool detail : {true, false}) {
    const std::string switch_text = detail ? "detail on, " : "detail off, ";
    // Made anew for each detail setting, so the run that serves as the baseline has the default
    // listing and not the mode left by the previous round.
    RunOptions options;
    const MemoryRun all = run_in_memory(bytes, test_support::with_detail(detail, options));
    for (const PairListing mode : {PairListing::conflicts, PairListing::none}) {
      const bool conflicts = mode == PairListing::conflicts;
      const std::string where =
          switch_text + (conflicts ? "--pairs conflicts: " : "--pairs none: ");
      options.pairs = mode;
      const MemoryRun run = run_in_memory(bytes, test_support::with_detail(detail, options));
      if (run.exit_status != all.exit_status) return where + "exit status differs";
      // The warning is expected only where the matrix would have been written: detail on, mode
      // none, and a run that succeeded.
      const bool warned = detail && !conflicts && all.exit_status == 0;
      const std::string expected_messages = all.diagnostics + (warned ? none_warning : "");
      if (run.diagnostics != expected_messages)
        return where + "standard error \"" + fixtures::escaped(run.diagnostics) + "\"";
      Files expected = all.files;
      // A failed run is expected to leave the same files under each mode. The guard also keeps
      // at() from throwing when there is no main_output.txt.
      if (all.exit_status == 0) {
        expected["main_output.txt"] = listed(all.files.at("main_output.txt"), conflicts);
        // Under none this report is still created, but empty, unlike the matrix, which must be
        // absent.
        if (detail && !conflicts) expected["error_records.txt"] = "";
      }
      // Needs no check of the exit status, because erasing a name that is not in the map does
      // nothing.
      if (detail && !conflicts) expected.erase("explicit_matrix_of_conflicts.txt");
      for (const auto& [name, want] : expected) {
        const auto found = run.files.find(name);
        if (found == run.files.end()) return where + "no " + name;
        const std::string difference = first_line_difference(want, found->second);
        if (!difference.empty()) return where + name + " " + difference;
      }
      // Every expected name was found above, so equal sizes prove that the run wrote no further
      // file.
      if (run.files.size() != expected.size()) return where + "other files than expected";
    }
  }
  return "";
}

// Tries the seeds from first_seed upwards and stops after the third failure. Each failure names
// its seed, which together with the shape is enough to build the same pedigree again.
void expect_modes_agree(std::uint32_t first_seed, int seeds, const fixtures::PedigreeShape& shape) {
  int failures = 0;
  for (int n = 0; n < seeds && failures < 3; ++n) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(n);
    const std::string difference = compare_modes(fixtures::random_pedigree(seed, shape));
    if (difference.empty()) continue;
    ++failures;
    ADD_FAILURE() << "seed " << seed << ": " << difference;
  }
}

TEST(PairsModes, AgreeOnRandomPedigrees) {
  expect_modes_agree(1, 300, fixtures::PedigreeShape{});
}

// Each shape has its own range of seeds, here and in the test above, so the seed in a failure
// message also tells the shape: 100001 to 100080 is dense, 200001 to 200006 larger, and so on.
// Keep the ranges apart when adding one.
TEST(PairsModes, AgreeOnDenseConflictsAndManyHaplotypes) {
  fixtures::PedigreeShape dense;
  dense.dense_conflicts = true;
  expect_modes_agree(100001, 80, dense);
  fixtures::PedigreeShape larger;
  larger.min_records = 200;
  larger.max_records = 600;
  expect_modes_agree(200001, 6, larger);
  fixtures::PedigreeShape distinct;
  distinct.min_records = 300;
  distinct.max_records = 400;
  distinct.clans = 3;
  distinct.sequenced_percent = 80;
  distinct.distinct_haplotypes = true;
  expect_modes_agree(400001, 2, distinct);
  fixtures::PedigreeShape deep;
  deep.min_records = 10;
  deep.max_records = 40;
  deep.deep_line = 1200;
  expect_modes_agree(300001, 3, deep);
}

// Inputs chosen for what the counts must get right: a unit sampled in
// several records (chosen first, or its partner first), a line that stops
// at a mother without a record, a mother and daughter both sequenced, a
// cycle on and off a sequenced line, and one founder's daughters with two
// haplotypes in turn, whose conflicts are listed on several threads.
TEST(PairsModes, AgreeOnEdgeInputs) {
  std::string two_groups = "Founder,1,0,0\r\n";
  for (int i = 0; i < 1000; ++i) {
    // The first 20 daughters are the founder's own; the others hang below them. As i % 20 is odd
    // exactly when i is, a child has its mother's haplotype: i = 45 is individual 145 with H2,
    // under 105, also H2. Conflicts thus arise only between different daughters' lines and meet at
    // the founder, 500 x 500 = 250000 pairs.
    const int mother = i < 20 ? 1 : 100 + i % 20;
    two_groups += "Daughter," + std::to_string(100 + i) + ",0," + std::to_string(mother) + "," +
                  (i % 2 == 0 ? "H1" : "H2") + "\r\n";
  }
  // The inputs end records with CR alone or with CR LF. Parents are the third and fourth fields,
  // father then mother, and 0 stands for none. In the first cycle case individual 1 has a
  // haplotype and descends from the loop of 2 and 3; in the second nobody sequenced does.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"worked example", test_support::worked_example_input},
      {"twice sampled chosen first", "D,7,0,5,H1\rD,7,0,5,H1\rD,8,0,5,H2\r"},
      {"partner chosen first", "D,8,0,5,H2\rD,7,0,5,H1\rD,7,0,5,H1\r"},
      {"three times sampled among pairs",
       "D,7,0,5,H1\rD,8,0,5,H2\rD,7,0,5,H1\rD,9,0,5,H2\rD,7,0,5,H1\rD,10,0,5,H2\rD,11,0,5,H2\r"
       "D,12,0,6,H1\rD,12,0,6,H1\rD,13,0,6,H2\rD,13,0,6,H2\rD,14,0,6,H3\r"},
      {"mother and daughter", "M,5,0,0,H1\r\nD,6,0,5,H2\r\nG,7,0,6,H1\r\n"},
      {"lines stop at unrecorded mothers", "A,1,0,90,H1\r\nB,2,0,90,H2\r\nC,3,0,91,H3\r\n"},
      {"cycle on a sequenced line", "A,1,0,2,H1\r\nB,2,0,3\r\nC,3,0,2\r\nD,4,0,0,H2\r\n"},
      {"cycle no sequenced line reaches", "A,1,0,0,H1\r\nB,2,0,3\r\nC,3,0,2\r\nD,4,0,1,H2\r\n"},
      {"no record", ""},
      {"two groups of one founder", two_groups},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(compare_modes(bytes), "");
  }
}

// One record whose conflicts are too many for one block of text: they are
// listed in parts, still whole and in order.
TEST(PairsModes, ListsTheConflictsOfOneRecordInParts) {
  // Individual 1 alone has H2 and the founder has no haplotype, so each of the 60000 daughters
  // conflicts with 1 and with nobody else.
  std::string pedigree = "Founder,9,0,0\r\nOdd,1,0,9,H2\r\n";
  std::string records;
  for (int i = 0; i < 60000; ++i) {
    // Starting at 100000 keeps every ID at six digits, so each expected record is 30 bytes long
    // and the whole list 1800000 bytes.
    const std::string id = std::to_string(100000 + i);
    pedigree += "Daughter," + id + ",0,9,H1\r\n";
    records += "1," + id + ",1,9,2,H2,H1,0,ERROR\r\n";
  }
  RunOptions options;
  options.pairs = PairListing::conflicts;
  const MemoryRun run = run_in_memory(pedigree, test_support::with_detail(true, options));
  ASSERT_EQ(run.exit_status, 0);
  const std::string& listing = run.files.at("main_output.txt");
  // Strictly greater, because the closing lines follow the records. Only the part before them is
  // compared below.
  ASSERT_GT(listing.size(), test_support::main_output_header.size() + records.size());
  EXPECT_EQ(listing.substr(0, test_support::main_output_header.size() + records.size()),
            test_support::main_output_header + records);
  EXPECT_EQ(run.files.at("error_records.txt"), records);
  // Every daughter has a conflict too, yet the table is expected to hold individual 1 alone, with
  // all 60000.
  EXPECT_EQ(run.files.at("Table1.txt"),
            "ID of conflicting unit; Haplotype; No. of conflicts\r\n\r\n1, H2  \t60000\r\n");
}

// The genealogies of shared/data, beside the repository as the work tree and
// CI lay them out.
TEST(PairsModes, AgreeOnSharedGenealogies) {
  const std::filesystem::path data =
      std::filesystem::path(MATRILINE_SOURCE_DIR).parent_path() / "shared" / "data";
  if (!std::filesystem::is_directory(data)) GTEST_SKIP() << "no " << data;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Binary mode keeps the CR and LF bytes as they are in the file, which matters because they
    // end the records.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(compare_modes(bytes.str()), "");
    ++files;
  }
  // Without this, a directory holding no .txt file would pass with nothing compared.
  EXPECT_GT(files, 0);
}

// The worked example's main_output.txt under each mode, whole.
TEST(PairsModes, WorkedExampleListings) {
  // Shared by both modes: the totals, such as the 2 errors, must be right even under none, where
  // no pair is listed.
  const std::string closing =
      "\r\n"
      "2 errors in 3 common ancestors out of 4 x 4 total cases with haplotypes\r\n"
      "maximal_conflict_count=2  found for unit=13  \r\n"
      "INFORMATIVE_UNITS_COUNT = 5  total_conflict_units_count=3\r\n"
      "actual number of conflicting or misplaced units=1\r\n"
      "PRUNED NUMBER OF CONFLICTING UNITS = 1\r\n"
      "there are 0 misplaced units in 0 branches\r\n";
  RunOptions options;
  options.pairs = PairListing::conflicts;
  MemoryRun run =
      run_in_memory(test_support::worked_example_input, test_support::with_detail(true, options));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files.at("main_output.txt"),
            test_support::main_output_header +
                "11,13,1,1,4,H1,H2,0,ERROR\r\n12,13,1,1,4,H1,H2,0,ERROR\r\n" + closing);
  // The matrix is symmetric: the two pairs 11-13 and 12-13 give three rows, as 13 lists both
  // partners.
  EXPECT_EQ(run.files.at("explicit_matrix_of_conflicts.txt"), "11:13,\r\n12:13,\r\n13:11,12,\r\n");
  options.pairs = PairListing::none;
  run = run_in_memory(test_support::worked_example_input, test_support::with_detail(true, options));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.files.at("main_output.txt"), test_support::main_output_header + closing);
  // at() throws for a missing name, so this checks that the file exists as well as that it is
  // empty.
  EXPECT_EQ(run.files.at("error_records.txt"), "");
  EXPECT_FALSE(run.files.contains("explicit_matrix_of_conflicts.txt"));
  EXPECT_EQ(run.diagnostics, none_warning);
}

// The option as a user gives it: both spellings, the default, and a wrong mode.
TEST(PairsModes, CommandLine) {
  // All runs below share this directory and overwrite each other's reports, so each file has to be
  // read before the next run.
  test_support::ScratchDir dir;
  dir.write("in.txt", test_support::worked_example_input);
  const test_support::ProcessResult plain = test_support::run_matriline({"in.txt"}, dir.path());
  ASSERT_EQ(plain.exit_status, 0);
  const std::string full = test_support::read_file(dir.path() / "main_output.txt");
  EXPECT_EQ(full, test_support::worked_example_reports(false).at("main_output.txt"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--pairs", "none", "--detail", "in.txt"},
        std::vector<std::string>{"--pairs=none", "--detail", "in.txt"}}) {
    // Clears any matrix an earlier run may have left, which would otherwise fail the check that
    // this run wrote none. Removing a file that is not there is no error.
    std::filesystem::remove(dir.path() / "explicit_matrix_of_conflicts.txt");
    const test_support::ProcessResult run = test_support::run_matriline(args, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, none_warning);
    EXPECT_EQ(test_support::read_file(dir.path() / "main_output.txt"), listed(full, false));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "explicit_matrix_of_conflicts.txt"));
  }
  const test_support::ProcessResult all =
      test_support::run_matriline({"--pairs=all", "in.txt"}, dir.path());
  EXPECT_EQ(all.exit_status, 0);
  // The runs with none left the short listing in place, so equality here also shows that the
  // report was written again in full.
  EXPECT_EQ(test_support::read_file(dir.path() / "main_output.txt"), full);
  // The drawing comes from the verdicts, the same under every mode.
  std::string drawing;
  for (const char* mode : {"all", "conflicts", "none"}) {
    SCOPED_TRACE(mode);
    const test_support::ProcessResult drawn = test_support::run_matriline(
        {"--pairs", mode, "--graph", "clans.dot", "in.txt"}, dir.path());
    EXPECT_EQ(drawn.exit_status, 0);
    const std::string dot = test_support::read_file(dir.path() / "clans.dot");
    // The unit in conflict must be drawn; otherwise three equally empty drawings would pass the
    // comparison.
    EXPECT_NE(dot.find("13"), std::string::npos);
    // The first mode, all, supplies the drawing that the other two are held to.
    if (drawing.empty()) drawing = dot;
    EXPECT_EQ(dot, drawing);
  }
  const test_support::ProcessResult wrong =
      test_support::run_matriline({"--pairs", "some", "in.txt"}, dir.path());
  // A wrong command line exits with 2. Only the start of the message is compared, because the
  // usage text follows it.
  EXPECT_EQ(wrong.exit_status, 2);
  EXPECT_TRUE(wrong.err.starts_with(
      "matriline: --pairs takes all, conflicts or none, not \"some\"\nUsage: matriline"))
      << wrong.err;
  // The option stands last with no value after it, which has a message of its own, different from
  // that for an unknown mode.
  const test_support::ProcessResult missing = test_support::run_matriline({"--pairs"}, dir.path());
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_TRUE(missing.err.starts_with("matriline: --pairs needs all, conflicts or none\n"))
      << missing.err;
}

}  // namespace
}  // namespace matriline
